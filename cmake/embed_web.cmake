# Writes OUT, a C++ file holding every file under WEB_DIR as a byte array, for the control room's
# pages: the binary serves them with nothing read from disk. Run by the build whenever a file
# under web/ changes (cmake -P, so no tool besides CMake is needed).
file(GLOB_RECURSE files RELATIVE ${WEB_DIR} ${WEB_DIR}/*)
list(SORT files)
set(arrays "")
set(table "")
set(index 0)
foreach(name ${files})
  file(READ ${WEB_DIR}/${name} hex HEX)
  string(LENGTH "${hex}" hexLength)
  math(EXPR size "${hexLength} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(APPEND arrays "const unsigned char kFile${index}[] = {${bytes} 0};\n")
  string(APPEND table "    {\"${name}\", {reinterpret_cast<const char*>(kFile${index}), ${size}}},\n")
  math(EXPR index "${index} + 1")
endforeach()
set(content "// Made by cmake/embed_web.cmake from web/; not edited by hand.
#include \"control/server/web_assets.h\"

namespace sk {
namespace {
${arrays}
const WebAsset kAssets[] = {
${table}    {{}, {}},
};
}  // namespace

std::span<const WebAsset> webAssets() {
  return {kAssets, sizeof kAssets / sizeof kAssets[0] - 1};
}

}  // namespace sk
")
# Written only when it changed, so an unchanged web/ rebuilds nothing.
if(EXISTS ${OUT})
  file(READ ${OUT} old)
endif()
if(NOT old STREQUAL content)
  file(WRITE ${OUT} "${content}")
endif()
