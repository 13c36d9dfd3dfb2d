// Edge coverage for AFL++ from GCC's -fsanitize-coverage=trace-pc: each call names the address after a
// basic block's start; the pair of this block and the one before it is an edge, counted in AFL++'s map.
#include <stdint.h>

extern uint8_t* __afl_area_ptr;
extern uint32_t __afl_map_size;

static __thread uintptr_t previous;

void __sanitizer_cov_trace_pc(void) {
    uintptr_t pc = (uintptr_t)__builtin_return_address(0);
    uintptr_t block = (pc ^ (pc >> 12)) & 0xffff;
    __afl_area_ptr[(block ^ previous) % __afl_map_size]++;
    previous = block >> 1;
}
