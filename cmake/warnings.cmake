# Warnings are errors in waiting: both builds must stay silent.
add_compile_options(-Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor)
