# The keys whose signatures the update check accepts: PICTROVE_UPDATE_KEYS, and in a development
# build with tests a key pair of this build folder (made once with the openssl program), so that
# tests and development runs can sign manifests of their own. Its private half stays in the build
# folder; a packaged build never trusts it.
#
# Sets PICTROVE_TRUSTED_UPDATE_KEYS (the list compiled into the program) and, when the test key
# exists, PICTROVE_UPDATE_TEST_KEY_FILE (its private key, PEM) and PICTROVE_UPDATE_TEST_PUBLIC_KEY.
set(PICTROVE_TRUSTED_UPDATE_KEYS ${PICTROVE_UPDATE_KEYS})
unset(PICTROVE_UPDATE_TEST_KEY_FILE)
unset(PICTROVE_UPDATE_TEST_PUBLIC_KEY)

foreach(key IN LISTS PICTROVE_UPDATE_KEYS)
  if(NOT key MATCHES "^[A-Za-z0-9+/]+=?=?$")
    message(FATAL_ERROR "PICTROVE_UPDATE_KEYS: not a Base64 key: ${key}")
  endif()
  string(LENGTH "${key}" key_length)
  if(NOT key_length EQUAL 44)
    message(FATAL_ERROR "PICTROVE_UPDATE_KEYS: a key has 44 characters, not ${key_length}: ${key}")
  endif()
endforeach()

if(PICTROVE_UPDATE_TEST_KEY AND PICTROVE_BUILD_TESTS AND NOT PICTROVE_PACKAGED)
  find_program(PICTROVE_OPENSSL openssl)
  set(_dir ${PROJECT_BINARY_DIR}/update-test-key)
  set(_private ${_dir}/private.pem)
  if(PICTROVE_OPENSSL AND NOT EXISTS ${_private})
    file(MAKE_DIRECTORY ${_dir})
    file(CHMOD ${_dir} DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
    execute_process(COMMAND ${PICTROVE_OPENSSL} genpkey -algorithm ed25519 -out ${_private}
      RESULT_VARIABLE _status OUTPUT_QUIET ERROR_QUIET)
    if(NOT _status EQUAL 0)
      file(REMOVE ${_private})
    endif()
  endif()
  if(PICTROVE_OPENSSL AND EXISTS ${_private})
    # The public key in PEM is the Base64 of a 12-byte prefix and the 32 key bytes; 12 bytes are
    # exactly 16 Base64 characters, so the key's own 44 characters follow them.
    execute_process(COMMAND ${PICTROVE_OPENSSL} pkey -in ${_private} -pubout
      OUTPUT_VARIABLE _pem RESULT_VARIABLE _status ERROR_QUIET)
    string(REGEX MATCH "\n([A-Za-z0-9+/=]+)\n" _line "${_pem}")
    if(_status EQUAL 0 AND CMAKE_MATCH_1)
      string(SUBSTRING "${CMAKE_MATCH_1}" 16 -1 _public)
      string(LENGTH "${_public}" _length)
      if(_length EQUAL 44)
        set(PICTROVE_UPDATE_TEST_KEY_FILE ${_private})
        set(PICTROVE_UPDATE_TEST_PUBLIC_KEY ${_public})
        list(APPEND PICTROVE_TRUSTED_UPDATE_KEYS ${_public})
      endif()
    endif()
  endif()
  if(NOT PICTROVE_UPDATE_TEST_KEY_FILE)
    message(STATUS "No update test key (openssl missing?): the update tests that need one are skipped")
  endif()
endif()
list(JOIN PICTROVE_TRUSTED_UPDATE_KEYS ";" PICTROVE_TRUSTED_UPDATE_KEYS_TEXT)
