/* The default network file, built into the program image as read-only bytes. */
    .section .rodata
    .balign 64
    .globl orvane_embedded_network
orvane_embedded_network:
    .incbin ORVANE_NETWORK_FILE
    .globl orvane_embedded_network_end
orvane_embedded_network_end:
    .byte 0
    .section .note.GNU-stack,"",@progbits
