# Writes OUTPUT with the version text "VERSION (xxxxxxxx)", rewriting it only when it changes.
execute_process(
  COMMAND git -C "${SOURCE_DIR}" rev-parse --short=8 HEAD
  OUTPUT_VARIABLE commit OUTPUT_STRIP_TRAILING_WHITESPACE
  RESULT_VARIABLE status ERROR_QUIET)
if(NOT status EQUAL 0 OR NOT commit MATCHES "^[0-9a-f]+$")
  set(commit "00000000")
endif()
string(SUBSTRING "${commit}00000000" 0 8 commit)
set(content "// Generated at build time.\n#include \"version.hpp\"\n\nnamespace ladderscope {\nconst char* const version_text = \"${VERSION} (${commit})\";\n}\n")
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" old)
endif()
if(NOT "${old}" STREQUAL "${content}")
  file(WRITE "${OUTPUT}" "${content}")
endif()
