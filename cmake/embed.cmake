# Pages and page-side scripts stay plain files (readable, lintable, openable in a browser)
# and are compiled in as byte arrays, so the executable needs nothing beside it.
#   vellamoria_embed(OUT_CPP <file> FILES <files...>)
# Each file becomes `extern const std::string_view pages::<name>`, where <name> is the
# file name with every non-alphanumeric character turned into '_' (splash.html -> splash_html).
function(vellamoria_embed)
  cmake_parse_arguments(E "" "OUT_CPP;OUT_HPP" "FILES" ${ARGN})
  add_custom_command(
    OUTPUT ${E_OUT_CPP} ${E_OUT_HPP}
    COMMAND ${CMAKE_COMMAND} -DOUT_CPP=${E_OUT_CPP} -DOUT_HPP=${E_OUT_HPP}
            "-DFILES=${E_FILES}" -P ${PROJECT_SOURCE_DIR}/cmake/embed_run.cmake
    DEPENDS ${E_FILES} ${PROJECT_SOURCE_DIR}/cmake/embed_run.cmake
    COMMENT "Embedding pages"
    VERBATIM)
endfunction()
