# Turns the demo label file into a header, so the server has its label without the data folder.
# Usage: cmake -DINPUT=label.zpl -DOUTPUT=DemoLabel.h -P EmbedLabel.cmake
file(READ "${INPUT}" bytes HEX)
string(LENGTH "${bytes}" hexLength)
math(EXPR byteCount "${hexLength} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${bytes}")
string(REGEX REPLACE "((0x..,){20})" "\\1\n  " bytes "${bytes}")
file(WRITE "${OUTPUT}.tmp"
"// Generated from data/labels/demo_label.zpl at build time; edit that file instead.
#pragma once
#include <cstddef>
namespace brennix {
inline constexpr char kBuiltInLabel[] = {
  ${bytes}
};
inline constexpr std::size_t kBuiltInLabelSize = ${byteCount};
}  // namespace brennix
")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
