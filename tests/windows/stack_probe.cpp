#include "stack_probe.h"

// The callee runs between two readings of ESP, kept in callee-saved EBX:
// the one after the arguments are pushed and the one after it returns.
extern "C" uint32_t qvProbeCall(const void* function, const uint32_t* arguments, uint32_t count,
                                int32_t* bytesRemoved);

asm(R"(
    .text
    .globl _qvProbeCall
_qvProbeCall:
    pushl %ebp
    movl %esp, %ebp
    pushl %ebx
    pushl %esi
    pushl %edi
    movl 12(%ebp), %esi
    movl 16(%ebp), %edi
1:
    testl %edi, %edi
    jz 2f
    decl %edi
    pushl (%esi,%edi,4)
    jmp 1b
2:
    movl %esp, %ebx
    call *8(%ebp)
    movl %esp, %ecx
    subl %ebx, %ecx
    movl 20(%ebp), %edx
    movl %ecx, (%edx)
    leal -12(%ebp), %esp
    popl %edi
    popl %esi
    popl %ebx
    popl %ebp
    ret
)");

ProbedCall CallAndMeasure(const void* function, const std::vector<uint32_t>& arguments) {
    ProbedCall call{0, 0};
    call.result = qvProbeCall(function, arguments.data(), static_cast<uint32_t>(arguments.size()),
                              &call.bytesRemoved);
    return call;
}
