# Run as a script (cmake -P): writes a header that holds one text file as a C++ constant, so a
# script that the web view runs is edited as the file it is and still lives in the binary.
#   -DINPUT=<file> -DOUTPUT=<header> -DSYMBOL=<constant name>
file(READ "${INPUT}" _text)
string(FIND "${_text}" ")brimly_text\"" _clash)
if(NOT _clash EQUAL -1)
  message(FATAL_ERROR "${INPUT} holds the raw string's delimiter")
endif()
file(WRITE "${OUTPUT}.tmp" "// Generated from ${INPUT}; edit that file.\n#pragma once\n\nnamespace brimly {\ninline constexpr char ${SYMBOL}[] = R\"brimly_text(${_text})brimly_text\";\n}  // namespace brimly\n")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
