# The preset signing key. LV_PRESET_PUBKEY is the 32-byte Ed25519 public key
# (64 hex digits) that presets are checked against; LV_PRESET_FIXTURE_SIG is
# the 88-character Base64 signature of the preset self-test's fixture made
# with its private half. A release passes both; the private key stays with the
# release maintainer. Left empty, configure makes a throwaway key pair in the
# build tree (never in the source tree) and signs the fixture with it, so the
# self-test of every build verifies.
set(LV_PRESET_PUBKEY "" CACHE STRING "Preset signer's Ed25519 public key (64 hex digits)")
set(LV_PRESET_FIXTURE_SIG "" CACHE STRING "Base64 signature of the preset self-test fixture (88 characters)")

# The fixture's canonical bytes: its lines without the signature line, each
# ended by a line feed. The program holds the same text.
set(LV_PRESET_FIXTURE_LINES
    "preset.format=1" "preset.scope=look" "preset.name=Signed Fixture" "preset.author=Halvorn Imaging"
    "preset.appVersion=1.1.1" "postBlack=0" "postWhite=1" "postGamma=1.25" "postBrightness=0"
    "postContrast=0.3" "postTemperature=0.1" "postTint=0" "postSaturation=0.45" "postVibrance=0" "postHue=0")

if(LV_PRESET_PUBKEY STREQUAL "")
  message(WARNING "LV_PRESET_PUBKEY is not set: this build trusts a throwaway preset key made in "
                  "${PROJECT_BINARY_DIR}/test-keys; no preset signed for a release verifies.")
  set(key_dir ${PROJECT_BINARY_DIR}/test-keys)
  set(LV_PRESET_SIGNING_KEY ${key_dir}/preset_signing_key.pem)
  lv_throwaway_ed25519_key(${LV_PRESET_SIGNING_KEY} LV_PRESET_PUBKEY_EFFECTIVE)

  string(JOIN "\n" fixture ${LV_PRESET_FIXTURE_LINES})
  file(WRITE ${key_dir}/preset_fixture.txt "${fixture}\n")
  execute_process(COMMAND ${LV_OPENSSL} pkeyutl -sign -rawin -inkey ${LV_PRESET_SIGNING_KEY}
                          -in ${key_dir}/preset_fixture.txt -out ${key_dir}/preset_fixture.sig
                  RESULT_VARIABLE rc ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "openssl could not sign the preset fixture: ${err}")
  endif()
  execute_process(COMMAND ${LV_OPENSSL} base64 -A -in ${key_dir}/preset_fixture.sig
                  OUTPUT_VARIABLE LV_PRESET_FIXTURE_SIG_EFFECTIVE RESULT_VARIABLE rc)
  string(STRIP "${LV_PRESET_FIXTURE_SIG_EFFECTIVE}" LV_PRESET_FIXTURE_SIG_EFFECTIVE)
  file(REMOVE ${key_dir}/preset_fixture.sig)
else()
  if(NOT LV_PRESET_PUBKEY MATCHES "^[0-9a-fA-F]+$")
    message(FATAL_ERROR "LV_PRESET_PUBKEY must be 64 hex digits")
  endif()
  string(LENGTH "${LV_PRESET_PUBKEY}" key_len)
  if(NOT key_len EQUAL 64)
    message(FATAL_ERROR "LV_PRESET_PUBKEY must be 64 hex digits, not ${key_len}")
  endif()
  string(LENGTH "${LV_PRESET_FIXTURE_SIG}" sig_len)
  if(NOT sig_len EQUAL 88)
    message(FATAL_ERROR "LV_PRESET_FIXTURE_SIG must be the 88-character Base64 signature of the fixture")
  endif()
  string(TOLOWER "${LV_PRESET_PUBKEY}" LV_PRESET_PUBKEY_EFFECTIVE)
  set(LV_PRESET_FIXTURE_SIG_EFFECTIVE "${LV_PRESET_FIXTURE_SIG}")
endif()
