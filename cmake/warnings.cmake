# Warnings are errors in waiting: both builds must stay silent.
add_compile_options(-Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor)

# CI builds with this on (tools/test): a warning in the project's own code fails the build.
# Code of others built here (GoogleTest in the cross build) is exempt where it is added.
option(VELLAMORIA_WERROR "Warnings are errors" OFF)
if(VELLAMORIA_WERROR)
  add_compile_options(-Werror)
endif()
