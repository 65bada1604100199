/* The default network file, built into the program image as read-only bytes. */
/* C names carry the target's label prefix (an underscore on 32-bit Windows). */
#define ORVANE_JOIN2(a, b) a##b
#define ORVANE_JOIN(a, b) ORVANE_JOIN2(a, b)
#define ORVANE_SYMBOL(name) ORVANE_JOIN(__USER_LABEL_PREFIX__, name)
#if defined(__ELF__)
    .section .rodata
#else
    .section .rdata,"dr"
#endif
    .balign 64
    .globl ORVANE_SYMBOL(orvane_embedded_network)
ORVANE_SYMBOL(orvane_embedded_network):
    .incbin ORVANE_NETWORK_FILE
    .globl ORVANE_SYMBOL(orvane_embedded_network_end)
ORVANE_SYMBOL(orvane_embedded_network_end):
    .byte 0
#if defined(__ELF__)
    .section .note.GNU-stack,"",@progbits
#endif
