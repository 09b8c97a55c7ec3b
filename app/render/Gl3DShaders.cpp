/*
 * Holds the GLSL sources of the cloud, star, blur and post programs, the table of names by which
 * their uniforms are located, and the arithmetic that turns grading parameters into shader
 * constants. The shared GLSL pieces are macros that expand to string literals, which the compiler
 * joins with the raw strings around them. The splat vertex shaders project, size and cull each
 * instance and pass flat values on to the fragment shaders; blur and post run on one full-screen
 * triangle. postGrades decides whether a grade applies, and postConstants then supplies the
 * numbers for the post shader's tone, white balance, saturation and hue steps, in that order.
 */
#include "render/Gl3DShaders.h"

#include "lv_render.h"

#include <algorithm>

namespace gl3d {

// GLSL that more than one program uses, spliced into their sources as text.

// The camera a splat program projects with: its position, its right, up and
// forward axes, the viewport size and the focal length in pixels.
#define LV_GLSL_CAMERA_UNIFORMS                                                                              \
    "uniform vec3 uCamPos;\n"                                                                                \
    "uniform vec3 uR;\n"                                                                                     \
    "uniform vec3 uU;\n"                                                                                     \
    "uniform vec3 uF;\n"                                                                                     \
    "uniform vec2 uSize;\n"                                                                                  \
    "uniform float uFocal;\n"

// The vertex side of a splat, for programs that splice in
// LV_GLSL_CAMERA_UNIFORMS. project(): the depth cz of the camera-relative
// point d along the view and its screen position (x right, y down, in
// pixels); false when it lies behind the near limit. quadCorner(): the clip position of this vertex
// of a four-vertex strip quad of half-size ext about centre (y up).
#define LV_GLSL_SPLAT_VERTEX                                                                                 \
    "bool project(vec3 d, out float cz, out float sx, out float sy) {\n"                                     \
    "    cz = dot(d, uF);\n"                                                                                 \
    "    if (!(cz > 0.001)) return false;\n"                                                                 \
    "    sx = 0.5 * uSize.x + uFocal * dot(d, uR) / cz;\n"                                                   \
    "    sy = 0.5 * uSize.y - uFocal * dot(d, uU) / cz;\n"                                                   \
    "    return true;\n"                                                                                     \
    "}\n"                                                                                                    \
    "\n"                                                                                                     \
    "vec4 quadCorner(vec2 centre, vec2 ext) {\n"                                                             \
    "    vec2 corner = vec2((gl_VertexID == 1 || gl_VertexID == 3) ? 1.0 : -1.0, gl_VertexID >= 2 ? 1.0 : "  \
    "-1.0);\n"                                                                                               \
    "    vec2 p = centre + corner * ext;\n"                                                                  \
    "    return vec4(p / uSize * 2.0 - 1.0, 0.0, 1.0);\n"                                                    \
    "}\n"

// The splat kernel at offset d from its centre: bilinear below a radius of one
// pixel, else a Gaussian of sigma radius / 2 cut at the radius and not
// renormalised. Discards the fragment where the weight is nothing.
#define LV_GLSL_SPLAT                                                                                        \
    "float splatWeight(vec2 d, float radius) {\n"                                                            \
    "    float w;\n"                                                                                         \
    "    if (radius < 1.0) {\n"                                                                              \
    "        w = max(0.0, 1.0 - abs(d.x)) * max(0.0, 1.0 - abs(d.y));\n"                                     \
    "        if (w <= 0.0) discard;\n"                                                                       \
    "    } else {\n"                                                                                         \
    "        float d2 = d.x * d.x + d.y * d.y;\n"                                                            \
    "        if (d2 > radius * radius) discard;\n"                                                           \
    "        float sigma = 0.5 * radius;\n"                                                                  \
    "        w = exp(-d2 / (2.0 * sigma * sigma)) / (6.2831853071795864 * sigma * sigma);\n"                 \
    "    }\n"                                                                                                \
    "    return w;\n"                                                                                        \
    "}\n"

// Every cloud sample is one instance of a four-vertex strip; slice uK of
// uNSamp is drawn per call. The random stream is the processor's, bit for
// bit: seeded by the instance (the point's index) and the slice (the sample).
const char* const kCloudVertexShader = R"(#version 330 core
layout(location = 0) in vec3 aPos;
layout(location = 1) in vec3 aCol;

)" LV_GLSL_CAMERA_UNIFORMS R"(
uniform vec3 uBbR;
uniform vec3 uBbU;
uniform vec3 uBbF;
uniform float uZMid;
uniform float uRefD;
uniform float uFootprint;
uniform float uK3d;
uniform float uThickness;
uniform int uNSamp;
uniform int uK;
uniform float uExposure;
uniform float uCloudSize;
uniform float uNearFade;
uniform float uSampScale;

flat out vec3 vFlux;
flat out vec2 vCenter;
flat out float vRadius;

uint s;

float draw() {
    s ^= s << 13u;
    s ^= s >> 17u;
    s ^= s << 5u;
    return float(s & 0xFFFFFFu) / 16777216.0;
}

void cull() {
    vFlux = vec3(0.0);
    vCenter = vec2(0.0);
    vRadius = 0.0;
    gl_Position = vec4(-2.0, -2.0, 0.0, 1.0);
}

)" LV_GLSL_SPLAT_VERTEX R"(
void main() {
    s = uint(gl_InstanceID) * 2654435761u + uint(uK) * 40503u + 1u;
    float zDev = aPos.z - uZMid;
    if (uThickness > 0.0) {
        float u = (float(uK) + draw()) / float(uNSamp);
        zDev += (u - 0.5) * uThickness;
    }
    float zz = uZMid + zDev;
    float scale = (zz + uRefD) / uRefD;
    float fp = uFootprint * scale;
    float ox = aPos.x * scale + (draw() - 0.5) * fp;
    float oy = aPos.y * scale + (draw() - 0.5) * fp;
    vec3 w = vec3(ox, oy, zz);
    if (uK3d < 1.0) {
        // The flat card faces the camera and pivots about the plane z = zMid.
        vec3 b = uBbR * ox - uBbU * oy + uBbF * zDev + vec3(0.0, 0.0, uZMid);
        w = b + (w - b) * uK3d;
    }
    float cz, sx, sy;
    if (!project(w - uCamPos, cz, sx, sy)) {
        cull();
        return;
    }
    float nearK = 1.0;
    if (uNearFade > 0.0 && cz < uNearFade) {
        float q = cz / uNearFade;
        if (!(q > 0.0)) {
            cull();
            return;
        }
        nearK = q * q * (3.0 - 2.0 * q);
    }
    float spacing = uFocal * fp / cz;
    float flux = spacing * spacing * uExposure * uSampScale * nearK;
    float radius = spacing * uCloudSize;
    if (!(sx >= -radius && sx <= uSize.x + radius && sy >= -radius && sy <= uSize.y + radius)) {
        cull();
        return;
    }
    vFlux = aCol * flux;
    vRadius = radius;
    vCenter = vec2(sx, uSize.y - sy);
    // One pixel beyond the kernel's reach, so the bilinear 2 x 2 pixels and
    // the Gaussian's outermost pixels lie inside the quad.
    float ext = max(radius, 1.0) + 1.0;
    gl_Position = quadCorner(vCenter, vec2(ext));
}
)";

// Each fragment takes the splat kernel's weight of the sample's flux.
const char* const kCloudFragmentShader = R"(#version 330 core
flat in vec3 vFlux;
flat in vec2 vCenter;
flat in float vRadius;

out vec4 frag;

)" LV_GLSL_SPLAT R"(
void main() {
    frag = vec4(vFlux * splatWeight(gl_FragCoord.xy - vCenter, vRadius), 0.0);
}
)";

// One instance per star: a point splat, or the star's atlas patch magnified
// by its distance (capped, with the withheld light concentrated).
const char* const kStarVertexShader = R"(#version 330 core
layout(location = 0) in vec3 aPos;
layout(location = 1) in vec3 aFlux;
layout(location = 2) in vec4 aMeta;

)" LV_GLSL_CAMERA_UNIFORMS R"(
uniform float uRefD;
uniform float uPixelSize;
uniform float uUnit;
uniform float uStarExposure;
uniform float uStarSize;
uniform float uStarMaxScale;

flat out int vMode;
flat out vec3 vFlux;
flat out vec2 vCenter;
flat out float vRadius;
flat out vec2 vCtrTD;
flat out vec2 vSwh;
flat out vec2 vBox;
flat out vec2 vAtlas;
flat out float vDraw;
flat out float vComp;

void cull() {
    vMode = 0;
    vFlux = vec3(0.0);
    vCenter = vec2(0.0);
    vRadius = 0.0;
    vCtrTD = vec2(0.0);
    vSwh = vec2(0.0);
    vBox = vec2(0.0);
    vAtlas = vec2(0.0);
    vDraw = 1.0;
    vComp = 0.0;
    gl_Position = vec4(-2.0, -2.0, 0.0, 1.0);
}

)" LV_GLSL_SPLAT_VERTEX R"(
void main() {
    float scale = (aPos.z + uRefD) / uRefD;
    float cz, sx, sy;
    if (!project(vec3(aPos.x * scale, aPos.y * scale, aPos.z) - uCamPos, cz, sx, sy)) {
        cull();
        return;
    }
    float want = uFocal * uPixelSize * scale / cz;
    float drawScale = min(want, uStarMaxScale * uUnit);
    float bw = aMeta.x;
    float bh = aMeta.y;
    float sw = bw * drawScale;
    float sh = bh * drawScale;
    vec2 ext;
    if (bw < 0.5 || sw < 2.0 || sh < 2.0) {
        float radius = uStarSize * uUnit;
        if (!(sx >= -radius && sx <= uSize.x + radius && sy >= -radius && sy <= uSize.y + radius)) {
            cull();
            return;
        }
        vMode = 0;
        vFlux = aFlux * uStarExposure * want * want;
        vRadius = radius;
        vCenter = vec2(sx, uSize.y - sy);
        vCtrTD = vec2(0.0);
        vSwh = vec2(0.0);
        vBox = vec2(0.0);
        vAtlas = vec2(0.0);
        vDraw = 1.0;
        vComp = 0.0;
        ext = vec2(max(radius, 1.0) + 1.0);
    } else {
        float ratio = want / drawScale;
        vMode = 1;
        vFlux = vec3(0.0);
        vRadius = 0.0;
        vCenter = vec2(sx, uSize.y - sy);
        vCtrTD = vec2(sx, sy);
        vSwh = vec2(sw, sh);
        vBox = vec2(bw, bh);
        vAtlas = aMeta.zw;
        vDraw = drawScale;
        vComp = ratio * ratio * uStarExposure;
        ext = vec2(0.5 * sw + 2.0, 0.5 * sh + 2.0);
    }
    gl_Position = quadCorner(vCenter, ext);
}
)";

// Point splats use the cloud's kernel; sprites sample their atlas patch
// bilinearly by texel fetch, the neighbour clamped at the patch edge, and
// fade over the outermost patch pixel.
const char* const kStarFragmentShader = R"(#version 330 core
flat in int vMode;
flat in vec3 vFlux;
flat in vec2 vCenter;
flat in float vRadius;
flat in vec2 vCtrTD;
flat in vec2 vSwh;
flat in vec2 vBox;
flat in vec2 vAtlas;
flat in float vDraw;
flat in float vComp;

uniform vec2 uSize;
uniform sampler2D uAtlas;

out vec4 frag;
)" LV_GLSL_SPLAT R"(
vec4 lerp(vec4 a, vec4 b, float t) {
    return a + (b - a) * t;
}

void main() {
    if (vMode == 0) {
        frag = vec4(vFlux * splatWeight(gl_FragCoord.xy - vCenter, vRadius), 0.0);
        return;
    }
    float bw = vBox.x;
    float bh = vBox.y;
    // The output pixel's centre in patch pixel coordinates, rows top-down.
    float u = (gl_FragCoord.x - (vCtrTD.x - 0.5 * vSwh.x)) / vDraw - 0.5;
    float v = ((uSize.y - gl_FragCoord.y) - (vCtrTD.y - 0.5 * vSwh.y)) / vDraw - 0.5;
    if (!(u >= -0.5 && u <= bw - 0.5 && v >= -0.5 && v <= bh - 0.5)) discard;
    float edge = min(min(u + 0.5, v + 0.5), min(bw - 0.5 - u, bh - 0.5 - v));
    if (!(edge > 0.0)) discard;
    float taper = min(edge, 1.0);
    int iw = int(bw);
    int ih = int(bh);
    float uc = clamp(u, 0.0, bw - 1.0);
    float vc = clamp(v, 0.0, bh - 1.0);
    int ux = int(floor(uc));
    int vy = int(floor(vc));
    int ux1 = min(ux + 1, iw - 1);
    int vy1 = min(vy + 1, ih - 1);
    float tx = uc - float(ux);
    float ty = vc - float(vy);
    ivec2 o = ivec2(vAtlas);
    vec4 p00 = texelFetch(uAtlas, o + ivec2(ux, vy), 0);
    vec4 p10 = texelFetch(uAtlas, o + ivec2(ux1, vy), 0);
    vec4 p01 = texelFetch(uAtlas, o + ivec2(ux, vy1), 0);
    vec4 p11 = texelFetch(uAtlas, o + ivec2(ux1, vy1), 0);
    vec4 s = lerp(lerp(p00, p10, tx), lerp(p01, p11, tx), ty);
    if (!(s.a > 0.0)) discard;
    float cov = min(s.a, 1.0);
    frag = vec4(s.rgb * (vComp * cov * taper), 0.0);
}
)";

// One triangle that covers the viewport, without any buffers.
const char* const kFullScreenVertexShader = R"(#version 330 core
void main() {
    gl_Position = vec4(gl_VertexID == 1 ? 3.0 : -1.0, gl_VertexID == 2 ? 3.0 : -1.0, 0.0, 1.0);
}
)";

// One box pass along x (uDir 0) or y (uDir 1); positions beyond the edges
// take the edge texel.
const char* const kBlurFragmentShader = R"(#version 330 core
uniform sampler2D uSrc;
uniform int uR;
uniform int uDir;

out vec4 frag;

void main() {
    ivec2 p = ivec2(gl_FragCoord.xy);
    ivec2 size = textureSize(uSrc, 0);
    vec3 sum = vec3(0.0);
    for (int i = -uR; i <= uR; ++i) {
        ivec2 q = p;
        if (uDir == 0)
            q.x = clamp(p.x + i, 0, size.x - 1);
        else
            q.y = clamp(p.y + i, 0, size.y - 1);
        sum += texelFetch(uSrc, q, 0).rgb;
    }
    frag = vec4(sum / float(2 * uR + 1), 0.0);
}
)";

// The clamp to 0..1 and, when uPostOn, the post colour grade: tone curve,
// white balance, saturation with vibrance, hue rotation. A NaN clamps to 0,
// as on the processor.
const char* const kPostFragmentShader = R"(#version 330 core
uniform sampler2D uSrc;
uniform int uPostOn;
uniform float uLo;
uniform float uInvRange;
uniform float uInvGamma;
uniform float uBright;
uniform float uCfac;
uniform int uDoGamma;
uniform float uRGain;
uniform float uGGain;
uniform float uBGain;
uniform float uSatMul;
uniform float uVib;
uniform float uHueRot;
uniform int uDoWB;
uniform int uDoSat;
uniform int uDoHue;

out vec4 frag;

vec3 clamp01(vec3 c) {
    return mix(vec3(0.0), min(c, vec3(1.0)), greaterThan(c, vec3(0.0)));
}

vec3 tone(vec3 v) {
    v = clamp01((v - uLo) * uInvRange);
    if (uDoGamma != 0) v = pow(v, vec3(uInvGamma));
    v += uBright;
    v = (v - 0.5) * uCfac + 0.5;
    return clamp01(v);
}

vec3 rotateHue(vec3 c) {
    float v = max(max(c.r, c.g), c.b);
    float chroma = v - min(min(c.r, c.g), c.b);
    float sat = v > 1e-9 ? chroma / v : 0.0;
    float h = 0.0;
    if (chroma >= 1e-9) {
        // Red is tested before green, so ties resolve as on the processor.
        if (v == c.r) {
            h = (c.g - c.b) / chroma;
            if (c.b > c.g) h += 6.0;
        } else if (v == c.g) {
            h = (c.b - c.r) / chroma + 2.0;
        } else {
            h = (c.r - c.g) / chroma + 4.0;
        }
        h /= 6.0;
    }
    h += uHueRot;
    h -= floor(h);
    float h6 = 6.0 * h;
    float fl = floor(h6);
    int sector = (fl >= 0.0 && fl <= 6.0) ? int(fl) % 6 : 0;
    float f = h6 - fl;
    float p = v * (1.0 - sat);
    float q = v * (1.0 - f * sat);
    float t = v * (1.0 - (1.0 - f) * sat);
    if (sector == 0) return vec3(v, t, p);
    if (sector == 1) return vec3(q, v, p);
    if (sector == 2) return vec3(p, v, t);
    if (sector == 3) return vec3(p, q, v);
    if (sector == 4) return vec3(t, p, v);
    return vec3(v, p, q);
}

void main() {
    vec3 c = clamp01(texelFetch(uSrc, ivec2(gl_FragCoord.xy), 0).rgb);
    if (uPostOn == 0) {
        frag = vec4(c, 1.0);
        return;
    }
    c = tone(c);
    if (uDoWB != 0) c = clamp01(c * vec3(uRGain, uGGain, uBGain));
    if (uDoSat != 0) {
        float y = dot(c, vec3(0.2126, 0.7152, 0.0722));
        float mx = max(max(c.r, c.g), c.b);
        float mn = min(min(c.r, c.g), c.b);
        float s0 = mx > 1e-9 ? (mx - mn) / mx : 0.0;
        float mul = uSatMul * (1.0 + uVib * (1.0 - s0));
        c = clamp01(y + mul * (c - y));
    }
    if (uDoHue != 0) c = clamp01(rotateHue(c));
    frag = vec4(c, 1.0);
}
)";

// The position of a name is its contract: a location is stored under the same index, so the order
// here must follow the index constants and each program's base and count. The groups hold 20, 13,
// 3 and 17 names, 53 in all. Names repeat because each program has its own locations: uR stands at
// 1 for the cloud, at 21 for the stars and at 34 for the blur, where it is an int radius and not
// an axis. Too few names would leave null pointers at the end of the table, and too many would not
// compile.
const char* const kUniformNames[kUniformCount] = {
    // cloud
    "uCamPos", "uR", "uU", "uF", "uBbR", "uBbU", "uBbF", "uSize", "uFocal", "uZMid", "uRefD", "uFootprint",
    "uK3d", "uThickness", "uNSamp", "uK", "uExposure", "uCloudSize", "uNearFade", "uSampScale",
    // star
    "uCamPos", "uR", "uU", "uF", "uSize", "uFocal", "uRefD", "uPixelSize", "uUnit", "uStarExposure",
    "uStarSize", "uStarMaxScale", "uAtlas",
    // blur
    "uSrc", "uR", "uDir",
    // post
    "uSrc", "uPostOn", "uLo", "uInvRange", "uInvGamma", "uBright", "uCfac", "uDoGamma", "uRGain", "uGGain",
    "uBGain", "uSatMul", "uVib", "uHueRot", "uDoWB", "uDoSat", "uDoHue"};

// Works in double where there is arithmetic and narrows once at the end. Example for the tone
// step: black 0.1, white 0.6, gamma 1, brightness 0.1 and contrast 0.5 turn an input of 0.35 into
// 0.25 * 2 = 0.5, then 0.6, then (0.6 - 0.5) * 1.5 + 0.5 = 0.65.
PostConstants postConstants(const lve::LVParams& p) {
    // Every value that setPostUniforms uploads is assigned below, also when its step is switched
    // off, so a graded frame does not inherit numbers from an earlier one. A new constant needs a
    // line here, a uniform in the shader, a name in the table and an upload.
    PostConstants c;
    // The shader subtracts this before scaling and then clamps, so inputs at or below the black
    // point all become 0.
    c.lo = p.postBlack;
    // The lower bound keeps the divisor positive when white equals black or lies below it. The
    // factor then becomes 10000, and the curve turns into a step that climbs from 0 to 1 within
    // 0.0001 above black. An ordinary pair such as 0.1 and 0.6 gives 2.
    c.invRange = float(1.0 / std::max(double(p.postWhite) - double(p.postBlack), 0.0001));
    // The shader raises to this power, so a gamma of 2 gives 0.5 and lifts 0.25 to 0.5. A gamma of
    // 0.01 or less, and NaN, use 100, which is the reciprocal of 0.01; the value therefore does
    // not jump at the limit and nothing is divided by zero.
    c.invGamma = p.postGamma > 0.01f ? float(1.0 / double(p.postGamma)) : 100.0f;
    // The exact comparison is meant for the neutral setting of 1, where a power function would
    // change nothing but rounding; any other value, however close, takes the step.
    c.doGamma = p.postGamma != 1.0f ? 1 : 0;
    // Added after gamma and before contrast, so contrast magnifies it: a brightness of 0.1 with a
    // contrast of 0.5 moves a mid-tone by 0.15.
    c.bright = p.postBrightness;
    // A slope about the pivot 0.5. Contrast 0 gives 1 and changes nothing, 0.5 takes 0.7 to 0.8,
    // and -1 gives 0, which flattens every pixel to mid grey. Below -1 the slope is negative and
    // the tones are inverted.
    c.cfac = float(1.0 + double(p.postContrast));
    // Temperature moves red and blue by the same amount in opposite directions: at 1 red is
    // multiplied by 1.3 and blue by 0.7, at -0.5 red by 0.85 and blue by 1.15.
    c.rGain = float(1.0 + 0.3 * double(p.postTemperature));
    // Tint acts on green alone, with the sign reversed: 0.5 gives 0.85 and shifts colours towards
    // magenta, while -0.5 gives 1.15 and shifts them towards green.
    c.gGain = float(1.0 - 0.3 * double(p.postTint));
    // The minus sign is what makes this the counterpart of the red gain; changing the 0.3 in one
    // of the two lines alone would break the balance between them.
    c.bGain = float(1.0 - 0.3 * double(p.postTemperature));
    // Scales the distance of each channel from the pixel's luma. Saturation 0 gives 1 and leaves
    // the colour alone, -1 gives 0 and leaves only grey, and positive values push channels apart
    // until the clamp stops them.
    c.satMul = float(1.0 + double(p.postSaturation));
    // Passed on unchanged, because its effect depends on the pixel: the shader multiplies satMul
    // by 1 + vib * (1 - s0). With a vibrance of 0.5, a pixel of saturation 0.2 gets a factor of
    // 1.4, while a fully saturated one gets 1 and stays as it is.
    c.vib = p.postVibrance;
    // Converts degrees to turns, the unit of h in rotateHue, so 90 becomes 0.25. No wrapping is
    // needed here, since the shader keeps only the fraction after adding: 450 acts like 90, and
    // -90 like 270.
    c.hueRot = float(double(p.postHue) / 360.0);
    // The conditional operator binds more loosely than ||, so the whole test selects 1 or 0. One
    // non-zero setting is enough; with both at 0 the three gains are 1 and the multiplication can
    // be skipped.
    c.doWB = p.postTemperature != 0.0f || p.postTint != 0.0f ? 1 : 0;
    // Vibrance alone has to switch the step on as well, because it acts even when satMul is 1.
    // With a saturation of -1 the product is 0 whatever the vibrance, so that setting still ends
    // in grey.
    c.doSat = p.postSaturation != 0.0f || p.postVibrance != 0.0f ? 1 : 0;
    // Tests the raw angle, so a full turn of 360 also runs the step and comes back to the same
    // colour apart from rounding.
    c.doHue = p.postHue != 0.0f ? 1 : 0; // NaN counts as not 0
    return c;
}

// Decides between grading and clamping only. On false the post pass is still drawn, with uPostOn
// at 0, because the frame has to be clamped and moved to textureB in either case.
bool postGrades(const lve::LVParams* post) {
    // The order of the tests matters: a null pointer ends the expression before it is
    // dereferenced, and a disabled grade is settled without comparing its settings. A true result
    // therefore also tells setPostUniforms that it may dereference the pointer for postConstants.
    return post && post->postEnabled && !lve::postIsIdentity(*post);
}

} // namespace gl3d
