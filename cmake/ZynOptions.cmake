# Compiler warnings and sanitizer switches shared by every target of the tree.
if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
  add_compile_options(-Wall -Wextra)
  if(ZYN_WERROR)
    add_compile_options(-Werror)
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
      # g++ 12 misreads the standard library's inlined copies at -O3 (false
      # overlap and overflow reports): they stay visible, as warnings.
      add_compile_options(-Wno-error=restrict -Wno-error=stringop-overflow
                          -Wno-error=stringop-overread -Wno-error=array-bounds)
    endif()
  endif()
endif()

if(ZYN_SANITIZE AND ZYN_TSAN)
  message(FATAL_ERROR "ZYN_SANITIZE and ZYN_TSAN cannot be combined")
endif()

if(ZYN_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer
                      -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()
if(ZYN_TSAN)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()
if(ZYN_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "ZYN_FUZZ needs clang (CC=clang CXX=clang++)")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

if(WIN32)
  # Self-contained DLLs and programs: no mingw runtime DLLs to ship beside them.
  add_link_options(-static-libgcc -static-libstdc++)
  # C99 printf formats (%zu, %lld) from the mingw run-time on every Windows.
  add_compile_definitions(WIN32_LEAN_AND_MEAN _WIN32_WINNT=0x0601 __USE_MINGW_ANSI_STDIO=1)
endif()
