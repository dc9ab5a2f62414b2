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
  # 64-bit Windows keeps the stack 16-byte aligned and GCC cannot realign a
  # frame there (its unwind tables have no way to describe it), yet upstream
  # GCC may spill a 256- or 512-bit register to a stack slot with an aligned
  # move, which faults when the slot is not 32/64-byte aligned (some
  # distributions patch their cross compiler against this, others don't).
  # The assembler switch below encodes every aligned vector move (movaps,
  # movapd, movdqa, their VEX forms and vmovdqa32/64) as the unaligned form of
  # the same instruction, whatever the compiler chose. The other vector
  # instructions with a memory operand check no alignment in their VEX and
  # EVEX forms, the legacy SSE forms need only the 16 bytes the stack always
  # has, and non-temporal stores, which keep their check, appear only where
  # the code asks for them on its own buffers. So nothing in our objects can
  # fault on the alignment of a stack slot, and the AVX2 and AVX-512 kernels
  # run on Windows too. On processors with AVX an unaligned move of aligned
  # data costs the same as an aligned one. Needs binutils 2.38 or newer.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_SYSTEM_PROCESSOR MATCHES "x86_64|AMD64")
    include(CheckCXXCompilerFlag)
    check_cxx_compiler_flag(-Wa,-muse-unaligned-vector-move ZYN_AS_UNALIGNED_VECTOR_MOVE)
    if(NOT ZYN_AS_UNALIGNED_VECTOR_MOVE)
      message(FATAL_ERROR "The assembler lacks -muse-unaligned-vector-move (binutils 2.38 or "
                          "newer is needed for the AVX2 kernels on 64-bit Windows)")
    endif()
    add_compile_options($<$<COMPILE_LANGUAGE:C,CXX>:-Wa,-muse-unaligned-vector-move>)
  endif()
endif()
