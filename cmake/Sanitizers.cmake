# VELMORA_SANITIZE is a comma-separated list handed to -fsanitize for the whole build.
if(VELMORA_SANITIZE)
    add_compile_options(-fsanitize=${VELMORA_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all)
    add_link_options(-fsanitize=${VELMORA_SANITIZE})
    # g++ warns that TSan does not model std::atomic_thread_fence, which Asio's and libstdc++'s
    # own headers use; the warning is about those headers, not something our code can change.
    if(VELMORA_SANITIZE MATCHES "thread" AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
        add_compile_options(-Wno-tsan)
    endif()
endif()
