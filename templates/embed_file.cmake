# Turns one file into a C++ source holding its bytes exactly, as a char array (not a string
# literal, so no byte needs quoting and no length limit applies).
# Usage: cmake -DINPUT=<file> -DOUTPUT=<file.cpp> -DSYMBOL=<name> [-DSPLICED=<file>]
#              -P embed_file.cmake
# With SPLICED, INPUT is a page text first: each line that is exactly "@include NAME" is replaced
# by the whole of the file NAME beside INPUT (a script of the page's own), and the page as
# spliced is written to SPLICED and embedded. The page's scripts can thus live in files of their
# own, where editors, linters and unit tests see them, while the page as sent is one text.
set(source "${INPUT}")
if(DEFINED SPLICED)
  get_filename_component(dir "${INPUT}" DIRECTORY)
  file(READ "${INPUT}" text)
  string(REGEX MATCHALL "(^|\n)@include [A-Za-z0-9_.-]+\n" directives "${text}")
  foreach(directive IN LISTS directives)
    string(STRIP "${directive}" line)
    string(SUBSTRING "${line}" 9 -1 name)
    if(NOT EXISTS "${dir}/${name}")
      message(FATAL_ERROR "${INPUT}: @include ${name}: no such file")
    endif()
    file(READ "${dir}/${name}" script)
    if(NOT script MATCHES "\n$")
      string(APPEND script "\n")
    endif()
    string(REGEX REPLACE "^\n" "" directive "${directive}")
    string(REPLACE "${directive}" "${script}" text "${text}")
  endforeach()
  if(text MATCHES "(^|\n)@include ")
    message(FATAL_ERROR "${INPUT}: an @include line names no file")
  endif()
  file(WRITE "${SPLICED}.tmp" "${text}")
  file(COPY_FILE "${SPLICED}.tmp" "${SPLICED}" ONLY_IF_DIFFERENT)
  file(REMOVE "${SPLICED}.tmp")
  set(source "${SPLICED}")
endif()
file(READ "${source}" hex HEX)
string(LENGTH "${hex}" hexLength)
math(EXPR size "${hexLength} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
file(WRITE "${OUTPUT}.tmp"
  "// Generated from ${source}; do not edit.\n"
  "#include \"templates/embedded.h\"\n\n"
  "namespace quenzel::templates::embedded {\n\n"
  "extern const char ${SYMBOL}[] = {\n    ${bytes}'\\0'};\n"
  "extern const std::size_t ${SYMBOL}Size = ${size};\n\n"
  "}  // namespace quenzel::templates::embedded\n")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
