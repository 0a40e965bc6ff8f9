// The call thunks, one per triplet, as top-level assembly: no C++ compiler may be trusted to build
// a call whose argument count is known only at run time.
#include "callthunk.h"

#if defined(__i386__)
// cdecl: 8(%ebp) function, 12(%ebp) words, 16(%ebp) count.
asm(R"(
    .text
    .globl _qvose_call_words
    .def _qvose_call_words; .scl 2; .type 32; .endef
_qvose_call_words:
    pushl %ebp
    movl %esp, %ebp
    pushl %esi
    pushl %edi
    pushl %ebx
    movl 8(%ebp), %eax
    movl 12(%ebp), %esi
    movl 16(%ebp), %ecx
    # Leave the stack 16-byte aligned once all words are pushed.
    leal 0(,%ecx,4), %edx
    movl %esp, %ebx
    subl %edx, %ebx
    andl $-16, %ebx
    addl %edx, %ebx
    movl %ebx, %esp
1:  testl %ecx, %ecx
    jz 2f
    pushl -4(%esi,%ecx,4)
    decl %ecx
    jmp 1b
2:  call *%eax
    # Whatever the callee popped, the saved frame says where the stack was.
    leal -12(%ebp), %esp
    popl %ebx
    popl %edi
    popl %esi
    popl %ebp
    ret
)");
#elif defined(__x86_64__)
// Windows x64: rcx function, rdx words, r8 count. rbp and rsi are non-volatile and saved; the
// frame pointer lets the unwinder walk through the variable-sized argument area.
asm(R"(
    .text
    .globl qvose_call_words
    .def qvose_call_words; .scl 2; .type 32; .endef
    .seh_proc qvose_call_words
qvose_call_words:
    pushq %rbp
    .seh_pushreg %rbp
    pushq %rsi
    .seh_pushreg %rsi
    movq %rsp, %rbp
    .seh_setframe %rbp, 0
    .seh_endprologue
    movq %rcx, %rax
    movq %rdx, %rsi
    movq %r8, %rcx
    # Slots: max(count, 4) words; the first four double as the callee's shadow area.
    movq %rcx, %r11
    cmpq $4, %r11
    jae 1f
    movq $4, %r11
1:  leaq 0(,%r11,8), %r10
    subq %r10, %rsp
    andq $-16, %rsp
    xorl %edx, %edx
2:  cmpq %r11, %rdx
    jae 4f
    xorl %r10d, %r10d
    cmpq %rcx, %rdx
    jae 3f
    movq (%rsi,%rdx,8), %r10
3:  movq %r10, (%rsp,%rdx,8)
    incq %rdx
    jmp 2b
4:  movq 0(%rsp), %rcx
    movq 8(%rsp), %rdx
    movq 16(%rsp), %r8
    movq 24(%rsp), %r9
    call *%rax
    movq %rbp, %rsp
    popq %rsi
    popq %rbp
    ret
    .seh_endproc
)");
#else
#error "The call bridge supports i686 and x86_64 only"
#endif
