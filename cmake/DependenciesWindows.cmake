# Third-party libraries of the Windows build (cross-built with mingw-w64):
# static archives and headers from the prefix scripts/windows-deps builds
# from Debian's source packages (VELKOR_WINDOWS_DEPS), plus the Win32 system
# libraries. The targets carry the names the Linux build's find modules
# give, so the rest of the tree is the same for both systems.
if(NOT VELKOR_WINDOWS_DEPS OR NOT EXISTS ${VELKOR_WINDOWS_DEPS}/versions.txt)
  message(FATAL_ERROR "the Windows build needs -DVELKOR_WINDOWS_DEPS=<prefix printed by scripts/windows-deps>")
endif()
set(deps ${VELKOR_WINDOWS_DEPS})
find_package(Threads REQUIRED)

function(velkor_windows_target name)
  cmake_parse_arguments(arg "" "" "LIBS;DEFS" ${ARGN})
  add_library(${name} INTERFACE IMPORTED GLOBAL)
  set_target_properties(${name} PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${deps}/include
                        INTERFACE_SYSTEM_INCLUDE_DIRECTORIES ${deps}/include)
  if(arg_LIBS)
    set_property(TARGET ${name} PROPERTY INTERFACE_LINK_LIBRARIES ${arg_LIBS})
  endif()
  if(arg_DEFS)
    set_property(TARGET ${name} PROPERTY INTERFACE_COMPILE_DEFINITIONS ${arg_DEFS})
  endif()
endfunction()

velkor_windows_target(nlohmann_json::nlohmann_json)
velkor_windows_target(fmt::fmt-header-only DEFS FMT_HEADER_ONLY=1)
velkor_windows_target(spdlog::spdlog_header_only LIBS fmt::fmt-header-only DEFS SPDLOG_FMT_EXTERNAL=1
                      SPDLOG_HEADER_ONLY=1)
velkor_windows_target(CLI11::CLI11)
velkor_windows_target(ZLIB::ZLIB LIBS ${deps}/lib/libz.a)
velkor_windows_target(PkgConfig::LIBZIP LIBS ${deps}/lib/libzip.a ${deps}/lib/libz.a bcrypt advapi32)
velkor_windows_target(CURL::libcurl LIBS ${deps}/lib/libcurl.a ZLIB::ZLIB ws2_32 winmm crypt32 bcrypt
                      advapi32 secur32 DEFS CURL_STATICLIB)
velkor_windows_target(PkgConfig::HTTPLIB LIBS ws2_32 crypt32)
velkor_windows_target(PkgConfig::UUID LIBS rpcrt4)
# Digests, random bytes and AES-GCM through Windows' BCrypt (base/crypto_windows.cpp).
velkor_windows_target(OpenSSL::Crypto LIBS bcrypt)
# ICU's declarations only: Windows' own icu.dll is opened on first use
# (platform/icu_loader_windows.cpp). Its exports have unversioned names.
velkor_windows_target(PkgConfig::ICU DEFS U_DISABLE_RENAMING=1 U_STATIC_IMPLEMENTATION=1)
set(ICU_INCLUDE_DIRS ${deps}/include)
set(RE2_INCLUDE_DIRS ${deps}/include)
set(RE2_STATIC_LIBRARY ${deps}/lib/libre2.a)
set(YAML_CPP_STATIC_LIBRARY ${deps}/lib/libyaml-cpp.a)
add_compile_definitions(UNICODE _UNICODE _WIN32_WINNT=0x0A00 NOMINMAX YAML_CPP_STATIC_DEFINE U_DISABLE_RENAMING=1
                        U_STATIC_IMPLEMENTATION=1)

# GoogleTest from Debian's googletest sources, built with the same compiler.
if(VELKOR_BUILD_TESTS)
  set(VELKOR_GOOGLETEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest sources (Debian package googletest)")
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
  add_subdirectory(${VELKOR_GOOGLETEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  foreach(t gtest gtest_main gmock gmock_main)
    target_compile_options(${t} PRIVATE -O0 -w)
    if(NOT TARGET GTest::${t})
      add_library(GTest::${t} ALIAS ${t})
    endif()
  endforeach()
endif()
add_compile_options(-Wno-restrict)  # GCC 12 false positives in <bits/char_traits.h> at -O3 (GCC bug 105329)

# Every program of the Windows build: the manifest (UTF-8 code page, so the
# command line and the C library's narrow texts are UTF-8 as in the core;
# long paths), and one self-contained file: the C++ runtime, libgcc and
# winpthread are linked in (GCC's runtime library exception allows it),
# everything else it calls is part of Windows.
enable_language(RC)
set(VELKOR_WINDOWS_MANIFEST_RC ${CMAKE_CURRENT_LIST_DIR}/windows/manifest.rc)
set_property(SOURCE ${VELKOR_WINDOWS_MANIFEST_RC} APPEND PROPERTY OBJECT_DEPENDS
             ${CMAKE_CURRENT_LIST_DIR}/windows/velkor.manifest)
# velkor_windows_program(<target> [GUI]): GUI makes a program of the window
# subsystem (no console window opens with it).
function(velkor_windows_program target)
  target_sources(${target} PRIVATE ${VELKOR_WINDOWS_MANIFEST_RC})
  if("GUI" IN_LIST ARGN)
    target_link_options(${target} PRIVATE -static -mwindows)
  else()
    target_link_options(${target} PRIVATE -static -mconsole)
  endif()
endfunction()
