# Pages, page-side scripts and images stay plain files (readable, lintable, openable) and are
# compiled in as byte arrays, so the executable needs nothing beside it.
#   vellamoria_embed(OUT_CPP <file> OUT_HPP <file> NAMESPACE <ns> FILES <files...>)
# Each file becomes `extern const std::string_view <ns>::<name>`, where <name> is the file
# name with every non-alphanumeric character turned into '_' (splash.html -> splash_html);
# `<ns>::all` lists every file in the order given.
function(vellamoria_embed)
  cmake_parse_arguments(E "" "OUT_CPP;OUT_HPP;NAMESPACE" "FILES" ${ARGN})
  add_custom_command(
    OUTPUT ${E_OUT_CPP} ${E_OUT_HPP}
    COMMAND ${CMAKE_COMMAND} -DOUT_CPP=${E_OUT_CPP} -DOUT_HPP=${E_OUT_HPP} -DNS=${E_NAMESPACE}
            "-DFILES=${E_FILES}" -P ${PROJECT_SOURCE_DIR}/cmake/embed_run.cmake
    DEPENDS ${E_FILES} ${PROJECT_SOURCE_DIR}/cmake/embed_run.cmake
    COMMENT "Embedding ${E_NAMESPACE}"
    VERBATIM)
endfunction()
