# Every target of ours links velmora_warnings; third-party headers come in as system includes.
add_library(velmora_warnings INTERFACE)
target_compile_options(velmora_warnings INTERFACE
    -Wall -Wextra -Wpedantic -Wconversion -Wsign-conversion -Wshadow -Wnon-virtual-dtor
    -Wold-style-cast -Woverloaded-virtual)
if(VELMORA_WERROR)
    target_compile_options(velmora_warnings INTERFACE -Werror)
endif()
if(CMAKE_BUILD_TYPE STREQUAL "Debug")
    # The standard library's own checks: libstdc++'s, or libc++'s in the clang-libcxx build.
    target_compile_definitions(velmora_warnings INTERFACE _GLIBCXX_ASSERTIONS
        _LIBCPP_ENABLE_ASSERTIONS=1)
endif()
