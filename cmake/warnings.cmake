# Every target of the project compiles clean under these, with g++ 12 and clang 14.
add_compile_options(-Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wold-style-cast)
