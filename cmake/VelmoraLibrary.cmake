# velmora_library(<target> <folder> [<folder>...]): a static library of every .cpp in the
# folders.
function(velmora_library target)
    set(sources)
    foreach(folder ${ARGN})
        file(GLOB folder_sources CONFIGURE_DEPENDS ${folder}/*.cpp)
        list(APPEND sources ${folder_sources})
    endforeach()
    list(FILTER sources EXCLUDE REGEX "/main\\.cpp$")
    add_library(${target} STATIC ${sources} ${CMAKE_SOURCE_DIR}/cmake/empty.cpp)
    target_link_libraries(${target} PRIVATE velmora_warnings)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
endfunction()
