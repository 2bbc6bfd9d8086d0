# pictrove_library(NAME SOURCES... DEPENDS libs...)
# A static subsystem library with its folder on the include path as "<subsystem>/...".
function(pictrove_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPENDS;PRIVATE_DEPENDS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${ARG_DEPENDS})
  if(ARG_PRIVATE_DEPENDS)
    target_link_libraries(${name} PRIVATE ${ARG_PRIVATE_DEPENDS})
  endif()
endfunction()

# pictrove_test(NAME SOURCES... LIBS libs... [SESSION single|dual|scaled] [SESSION_ARGS --without ...]
#               [LABELS ...] [TIMEOUT s])
# A Qt Test executable registered with CTest. The whole suite already runs inside the
# headless desktop; SESSION wraps the test in a fresh desktop of its own with that screen layout.
function(pictrove_test name)
  cmake_parse_arguments(ARG "" "SESSION;TIMEOUT" "SOURCES;LIBS;LABELS;SESSION_ARGS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE Qt6::Test Qt6::Widgets ${ARG_LIBS})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
  target_compile_definitions(${name} PRIVATE
    PICTROVE_TEST_SOURCE_DIR="${PROJECT_SOURCE_DIR}/tests"
    PICTROVE_TEST_BINARY_DIR="${PROJECT_BINARY_DIR}")
  if(ARG_SESSION)
    add_test(NAME ${name}
      COMMAND ${PROJECT_SOURCE_DIR}/tests/session/run-headless --screens ${ARG_SESSION} ${ARG_SESSION_ARGS}
              $<TARGET_FILE:${name}>)
  else()
    add_test(NAME ${name} COMMAND ${name})
  endif()
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  set_tests_properties(${name} PROPERTIES TIMEOUT ${ARG_TIMEOUT} SKIP_RETURN_CODE 77)
  if(ARG_LABELS)
    set_tests_properties(${name} PROPERTIES LABELS "${ARG_LABELS}")
  endif()
endfunction()
