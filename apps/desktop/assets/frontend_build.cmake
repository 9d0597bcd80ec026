# Builds the front end into OUT_DIR:
#   cmake -DFRONTEND_DIR=<apps/desktop/frontend> -DOUT_DIR=<folder> -DNPM=<npm> -P frontend_build.cmake
# "npm ci" runs only when package-lock.json changed since the last install
# (its hash is kept in node_modules), so several build folders share one
# installation.
cmake_minimum_required(VERSION 3.25)

file(SHA256 "${FRONTEND_DIR}/package-lock.json" lock_hash)
set(hash_file "${FRONTEND_DIR}/node_modules/.velkor-lock-sha256")
set(installed "")
if(EXISTS "${hash_file}")
  file(READ "${hash_file}" installed)
endif()
if(NOT installed STREQUAL lock_hash)
  execute_process(COMMAND "${NPM}" ci --no-audit --no-fund WORKING_DIRECTORY "${FRONTEND_DIR}"
                  RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "npm ci failed in ${FRONTEND_DIR}")
  endif()
  file(WRITE "${hash_file}" "${lock_hash}")
endif()
execute_process(COMMAND "${NPM}" run build -- --outDir "${OUT_DIR}" --emptyOutDir
                WORKING_DIRECTORY "${FRONTEND_DIR}" RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the front-end build failed")
endif()
