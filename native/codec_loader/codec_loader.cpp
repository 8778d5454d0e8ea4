#include "native/codec_loader/codec_loader.h"

#include "native/codec_loader/codec_functions.h"

#include <cstdio>
#include <dlfcn.h>
#include <unistd.h>

// The stubs are x86-64 code; native/CMakeLists.txt builds them there only.
#ifndef __x86_64__
#error "the codec loader's stubs are written for x86-64"
#endif

// The sonames come from the build, read off the libraries found there.
#if !defined(TOVAREL_SONAME_JPEG) || !defined(TOVAREL_SONAME_WEBP) ||                              \
    !defined(TOVAREL_SONAME_PNG) || !defined(TOVAREL_SONAME_TIFF) ||                               \
    !defined(TOVAREL_SONAME_OPENJP2) || !defined(TOVAREL_SONAME_ISAL)
#error "the codec libraries' sonames are set by native/CMakeLists.txt"
#endif

// Per function: its record (CodecFunction) and slot, and the stub, which
// jumps through the slot; until the slot is filled that leads to the stub's
// second half, which hands the slot and the record to the common first call
// in r11 and r10, registers no call passes arguments in.
#define TOVAREL_CODEC_STUB(library, function)                                                      \
  ".section .data.rel.ro,\"aw\"\n"                                                                 \
  ".balign 8\n"                                                                                    \
  "tovarel_record_" #function ":\n"                                                                \
  "  .quad tovarel_soname_" #library ", tovarel_name_" #function "\n"                              \
  ".section .rodata\n"                                                                             \
  "tovarel_name_" #function ": .asciz \"" #function "\"\n"                                         \
  ".data\n"                                                                                        \
  ".balign 8\n"                                                                                    \
  "tovarel_slot_" #function ": .quad tovarel_first_" #function "\n"                                \
  ".text\n"                                                                                        \
  ".globl " #function "\n"                                                                         \
  ".hidden " #function "\n"                                                                        \
  ".type " #function ", @function\n" #function ":\n"                                               \
  "  jmp *tovarel_slot_" #function "(%rip)\n"                                                      \
  "tovarel_first_" #function ":\n"                                                                 \
  "  leaq tovarel_slot_" #function "(%rip), %r11\n"                                                \
  "  leaq tovarel_record_" #function "(%rip), %r10\n"                                              \
  "  jmp tovarel_codec_first_call\n"                                                               \
  ".size " #function ", .-" #function "\n"

#define TOVAREL_SONAME(library)                                                                    \
  "tovarel_soname_" #library ": .asciz \"" TOVAREL_SONAME_##library "\"\n"

// The common first call keeps every register a call may pass arguments in
// (rdi, rsi, rdx, rcx, r8, r9, xmm0-7, and al, which counts the vector
// registers of a variadic call such as TIFFGetField) across the resolver,
// then jumps to the function with the stack as the caller left it. Entered
// with the stack 8 bytes off 16 (the caller's return address); rbp and
// seven registers bring it to 8 off again, and 136 bytes (xmm0-7 and 8
// spare) to a multiple of 16 for the call.
// clang-format off
// NOLINTNEXTLINE(hicpp-no-assembler)
asm(".section .rodata\n"
    TOVAREL_SONAME(JPEG) TOVAREL_SONAME(WEBP) TOVAREL_SONAME(PNG) TOVAREL_SONAME(TIFF)
    TOVAREL_SONAME(OPENJP2) TOVAREL_SONAME(ISAL)
    ".text\n"
    ".type tovarel_codec_first_call, @function\n"
    "tovarel_codec_first_call:\n"
    "  pushq %rbp\n"
    "  movq %rsp, %rbp\n"
    "  pushq %rdi\n"
    "  pushq %rsi\n"
    "  pushq %rdx\n"
    "  pushq %rcx\n"
    "  pushq %r8\n"
    "  pushq %r9\n"
    "  pushq %rax\n"
    "  subq $136, %rsp\n"
    "  movdqu %xmm0, 0(%rsp)\n"
    "  movdqu %xmm1, 16(%rsp)\n"
    "  movdqu %xmm2, 32(%rsp)\n"
    "  movdqu %xmm3, 48(%rsp)\n"
    "  movdqu %xmm4, 64(%rsp)\n"
    "  movdqu %xmm5, 80(%rsp)\n"
    "  movdqu %xmm6, 96(%rsp)\n"
    "  movdqu %xmm7, 112(%rsp)\n"
    "  movq %r11, %rdi\n"
    "  movq %r10, %rsi\n"
    "  call tovarel_codec_resolve\n"
    "  movq %rax, %r11\n"
    "  movdqu 0(%rsp), %xmm0\n"
    "  movdqu 16(%rsp), %xmm1\n"
    "  movdqu 32(%rsp), %xmm2\n"
    "  movdqu 48(%rsp), %xmm3\n"
    "  movdqu 64(%rsp), %xmm4\n"
    "  movdqu 80(%rsp), %xmm5\n"
    "  movdqu 96(%rsp), %xmm6\n"
    "  movdqu 112(%rsp), %xmm7\n"
    "  addq $136, %rsp\n"
    "  popq %rax\n"
    "  popq %r9\n"
    "  popq %r8\n"
    "  popq %rcx\n"
    "  popq %rdx\n"
    "  popq %rsi\n"
    "  popq %rdi\n"
    "  popq %rbp\n"
    "  jmp *%r11\n"
    ".size tovarel_codec_first_call, .-tovarel_codec_first_call\n"
    TOVAREL_CODEC_FUNCTIONS(TOVAREL_CODEC_STUB)
    ".text\n");
// clang-format on

extern "C" void *tovarel_codec_resolve(void **slot, const CodecFunction *function) {
  // dlopen counts a library already loaded once more and returns it; the
  // library is never closed.
  void *library = dlopen(function->library, RTLD_LAZY | RTLD_LOCAL);
  void *address = library == nullptr ? nullptr : dlsym(library, function->name);
  if (address == nullptr) {
    // A stop: status 101, as the driver's; the codec's caller cannot be
    // returned to without the function.
    std::fprintf(stderr, "tovarel: cannot load the image codec function %s: %s\n", function->name,
                 dlerror());
    std::fflush(stderr);
    _exit(101);
  }
  __atomic_store_n(slot, address, __ATOMIC_RELEASE);
  return address;
}
