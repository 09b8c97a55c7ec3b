# Fixtures of the AI-model tests (included from tests/CMakeLists.txt after the
# test targets exist):
#   - tiny ONNX models written at build time by make_models.py (Debian's
#     python3-onnx); without it the tests that run a model skip visibly;
#   - stand-in runtime libraries, each named libonnxruntime.so in a folder of
#     its own, that reach the loader's failure branches;
#   - ort_probe, a program that asks both AI modules for availability, run by
#     the loader tests once per scenario because the binding is final for a
#     process;
#   - a folder holding only a link to the installed runtime, which the model
#     tests carry as their run path.
set(LV_AI_DIR ${CMAKE_CURRENT_LIST_DIR})
set(LV_AI_MODEL_DIR ${CMAKE_CURRENT_BINARY_DIR}/ai_models)
set(LV_ORT_FIXTURES ${CMAKE_CURRENT_BINARY_DIR}/ort_fixtures)

# Debian's python3 carries the onnx module; prefer it over other interpreters.
find_program(LV_PYTHON3 python3 PATHS /usr/bin NO_DEFAULT_PATH)
if(NOT LV_PYTHON3)
  find_program(LV_PYTHON3 python3)
endif()
set(LV_AI_MODELS_OK 0)
if(LV_PYTHON3)
  execute_process(COMMAND ${LV_PYTHON3} -c "import onnx, numpy"
                  RESULT_VARIABLE lv_onnx_rc OUTPUT_QUIET ERROR_QUIET)
  if(lv_onnx_rc EQUAL 0)
    set(LV_AI_MODELS_OK 1)
  endif()
endif()
set(LV_AI_MODEL_FILES lv_stls.onnx stls_scale.onnx stls_onechan.onnx stls_bytes.onnx lv_dmap.onnx
    dmap_const.onnx dmap_4d.onnx dmap_small.onnx dmap_empty.onnx dmap_bytes.onnx)
list(TRANSFORM LV_AI_MODEL_FILES PREPEND ${LV_AI_MODEL_DIR}/ OUTPUT_VARIABLE lv_ai_model_paths)
if(LV_AI_MODELS_OK)
  add_custom_command(OUTPUT ${lv_ai_model_paths}
    COMMAND ${LV_PYTHON3} ${LV_AI_DIR}/make_models.py ${LV_AI_MODEL_DIR}
    DEPENDS ${LV_AI_DIR}/make_models.py
    COMMENT "Writing the test ONNX models")
  add_custom_target(lv_test_ai_models ALL DEPENDS ${lv_ai_model_paths})
else()
  message(WARNING "python3 with the onnx module was not found: the tests that run ONNX models will skip")
  add_custom_target(lv_test_ai_models)
endif()

# The installed runtime, seen through a folder of its own.
find_library(LV_ORT_RUNTIME NAMES onnxruntime)
set(LV_ORT_REAL_DIR ${LV_ORT_FIXTURES}/real)
file(MAKE_DIRECTORY ${LV_ORT_REAL_DIR} ${LV_ORT_FIXTURES}/none)
if(LV_ORT_RUNTIME)
  file(CREATE_LINK ${LV_ORT_RUNTIME} ${LV_ORT_REAL_DIR}/libonnxruntime.so SYMBOLIC)
endif()

function(lv_fake_ort name dir)
  add_library(${name} SHARED ${LV_AI_DIR}/fake_ort.cpp)
  target_compile_definitions(${name} PRIVATE ${ARGN})
  set_target_properties(${name} PROPERTIES OUTPUT_NAME onnxruntime CXX_VISIBILITY_PRESET hidden
                        LIBRARY_OUTPUT_DIRECTORY ${dir})
endfunction()
lv_fake_ort(lv_fake_ort_api21 ${LV_ORT_FIXTURES}/api21 FAKE_API=21 FAKE_VERSION="1.99.0")
lv_fake_ort(lv_fake_ort_noversion ${LV_ORT_FIXTURES}/noversion FAKE_API=11)
lv_fake_ort(lv_fake_ort_noentry ${LV_ORT_FIXTURES}/noentry FAKE_API=11 FAKE_NO_ENTRY)
lv_fake_ort(lv_fake_ort_beside ${LV_ORT_FIXTURES}/beside FAKE_API=15 FAKE_VERSION="0.15.0-beside")

# The probe in a folder without any runtime, and a copy beside a stand-in one.
foreach(probe ort_probe ort_probe_beside)
  add_executable(${probe} ${LV_AI_DIR}/ort_probe.cpp)
  target_link_libraries(${probe} PRIVATE lve_ai)
endforeach()
set_target_properties(ort_probe PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${LV_ORT_FIXTURES}/probe)
set_target_properties(ort_probe_beside PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${LV_ORT_FIXTURES}/beside)
add_dependencies(ort_probe_beside lv_fake_ort_beside)

set(lv_ai_defs
  LV_AI_MODEL_DIR="${LV_AI_MODEL_DIR}" LV_AI_MODELS_OK=${LV_AI_MODELS_OK}
  LV_ORT_FIXTURES="${LV_ORT_FIXTURES}" LV_ORT_REAL_DIR="${LV_ORT_REAL_DIR}")
foreach(t ai_loader_test ai_starless_test ai_depth_test ortmode_test)
  if(TARGET ${t})
    target_compile_definitions(${t} PRIVATE ${lv_ai_defs})
    add_dependencies(${t} lv_test_ai_models)
  endif()
endforeach()
if(TARGET ai_loader_test)
  target_compile_definitions(ai_loader_test PRIVATE LV_ORT_PROBE="$<TARGET_FILE:ort_probe>"
                             LV_ORT_PROBE_BESIDE="$<TARGET_FILE:ort_probe_beside>")
  add_dependencies(ai_loader_test ort_probe ort_probe_beside lv_fake_ort_api21 lv_fake_ort_noversion
                   lv_fake_ort_noentry)
endif()
# The model tests bind the installed runtime through their run path.
foreach(t ai_starless_test ai_depth_test)
  if(TARGET ${t})
    set_property(TARGET ${t} APPEND PROPERTY BUILD_RPATH ${LV_ORT_REAL_DIR})
  endif()
endforeach()
