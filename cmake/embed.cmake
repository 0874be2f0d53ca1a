# Writes OUT, a C++ file holding each file of IN (a ;-list of NAME=PATH) as
# a raw string constant NAME, so that the page's script and style live as
# plain files in the repository and are built into the tool.
set(text "// Made by cmake/embed.cmake from the files it names; do not edit.\n")
foreach(pair IN LISTS IN)
  string(REPLACE "=" ";" parts "${pair}")
  list(GET parts 0 name)
  list(GET parts 1 path)
  file(READ "${path}" content)
  string(FIND "${content}" ")EMBEDDED\"" clash)
  if(NOT clash EQUAL -1)
    message(FATAL_ERROR "${path} holds the raw string's delimiter")
  endif()
  string(APPEND text "extern const char ${name}[];\nconst char ${name}[] = R\"EMBEDDED(${content})EMBEDDED\";\n")
endforeach()
file(WRITE "${OUT}.tmp" "${text}")
file(COPY_FILE "${OUT}.tmp" "${OUT}" ONLY_IF_DIFFERENT)
