# Warnings are errors-in-waiting: the tree stays clean under -Wall -Wextra.
add_compile_options(-Wall -Wextra)
if(ZDICOM_WERROR)
  add_compile_options(-Werror)
endif()

# zd_add_part(name sources...): one subsystem folder as an object library.
function(zd_add_part name)
  add_library(zd_${name} OBJECT ${ARGN})
  target_include_directories(zd_${name} PUBLIC
    ${PROJECT_SOURCE_DIR}/include ${PROJECT_BINARY_DIR}/include ${PROJECT_SOURCE_DIR})
  target_compile_definitions(zd_${name} PRIVATE ZDICOM_BUILDING)
endfunction()
