@ Image start of the target build: the vector table, the two words through
@ which the host finds the result record and the command area, and the reset
@ path that sets up the processor and runs main once.
@
@ The reset path is assembly by nature (it loads banked stack pointers and
@ runs before any C++ may use a stack), so it lives here in the target
@ backend of the seam; the native build has its counterpart in
@ arch/host/run_once.cpp, which takes the same CP15/CPSR steps through the
@ seam in the same order.
@
@ Exported: the image start, the two host-visible words and firmware_start;
@ reset, done and the handlers stay local symbols (still in the ELF symbol
@ table for debuggers and the emulator) so they cannot clash with anything.
@
@ The C++ functions are called by their mangled names (mmu_init(),
@ _enable_dcache(), gpio_init(); main is never mangled), so that their
@ headers stay plain C++.

        .syntax unified
        .arm

        .equ    CR_M,       0x0001          @ MMU enable
        .equ    CR_I,       0x1000          @ instruction cache enable
        .equ    MODE_MASK,  0x1f
        .equ    MODE_FIQ,   0x11
        .equ    MODE_IRQ,   0x12
        .equ    MODE_SVC,   0x13
        .equ    MODE_ABT,   0x17
        .equ    MODE_SYS,   0x1f

        .section .flashkiln_start, "ax", %progbits
        .global flashkiln_start
        .type   flashkiln_start, %function
flashkiln_start:
        @ 0x00: the vector slots. Only the reset slot is ever used (the
        @ host starts the image at its first word); after the MMU set-up
        @ the live vectors are the high page, not these.
        ldr     pc, reset_vector
        ldr     pc, undefined_instruction_vector
        ldr     pc, software_interrupt_vector
        ldr     pc, prefetch_abort_vector
        ldr     pc, data_abort_vector
        ldr     pc, not_used_vector
        ldr     pc, irq_vector
        ldr     pc, fiq_vector

        @ 0x20
        nop
        nop
        nop
        nop
        nop
        nop
        nop
        nop

        @ 0x40: read by the host to find the result record.
        .org    0x40
        .global flashkiln_result_address
flashkiln_result_address:
        .word   __flashkiln_result
        nop
        nop
        nop

        @ 0x50: read by the host to find the command area.
        .org    0x50
        .global flashkiln_command_address
flashkiln_command_address:
        .word   __flashkiln_command
        nop
        nop
        nop

        @ 0x60
        .org    0x60
        .type   reset, %function
reset:
        @ Instruction cache on, MMU off; domain 0 client, all others no
        @ access.
        mrc     p15, 0, r0, c1, c0, 0
        orr     r0, r0, #CR_I
        bic     r0, r0, #CR_M
        mcr     p15, 0, r0, c1, c0, 0
        mov     r0, #1
        mcr     p15, 0, r0, c3, c0, 0

        @ Nothing the host left in the registers may leak into the program.
        mov     r0, #0
        mov     r1, #0
        mov     r2, #0
        mov     r3, #0
        mov     r4, #0
        mov     r5, #0
        mov     r6, #0
        mov     r7, #0
        mov     r8, #0
        mov     r9, #0
        mov     r10, #0
        mov     r11, #0
        mov     r12, #0

        @ Each exception mode gets its stack, an SPSR equal to its own CPSR
        @ and a clear link register. Only the mode field changes: the
        @ interrupt-mask bits stay as the host left them, since the program
        @ never takes an interrupt and must not unmask one.
        .macro  enter_mode mode, stack_top, with_spsr
        mrs     r0, cpsr
        bic     r0, r0, #MODE_MASK
        orr     r0, r0, #\mode
        msr     cpsr_cxsf, r0
        .if \with_spsr
        msr     spsr_cxsf, r0
        .endif
        ldr     sp, =\stack_top
        mov     lr, #0
        .endm

        enter_mode MODE_ABT, __abt_stack_end, 1
        enter_mode MODE_IRQ, __irq_stack_end, 1
        enter_mode MODE_FIQ, __fiq_stack_end, 1
        enter_mode MODE_SVC, __svc_stack_end, 1

        @ main and everything below it run in System mode (no SPSR there).
        enter_mode MODE_SYS, __sys_stack_end, 0
        mov     r0, #0
        mov     r8, #0
        mov     r9, #0
        mov     r10, #0
        mov     r11, #0
        mov     r12, #0

        bl      _Z8mmu_initv                @ mmu_init()
        bl      _Z14_enable_dcachev         @ _enable_dcache()

        @ Zero .bss word by word: the image is loaded whole and nothing
        @ else clears it, and a previous run may have left values there.
        @ The linker script aligns both ends to a word.
        ldr     r0, =__bss_start
        ldr     r1, =__bss_end
        mov     r2, #0
1:      cmp     r0, r1
        strlo   r2, [r0], #4
        blo     1b

        bl      _Z9gpio_initv               @ gpio_init()
        bl      main                        @ result ignored

done:
        bkpt    #0                          @ the host's debugger stops here
        b       done                        @ and a resumed core stays here
        .size   reset, . - reset

        @ The seven other vectors: nothing is installed, any exception
        @ simply stops the core where the debugger can see it.
undefined_instruction:
        bkpt    #0
software_interrupt:
        bkpt    #0
prefetch_abort:
        bkpt    #0
data_abort:
        bkpt    #0
not_used:
        bkpt    #0
irq:
        bkpt    #0
fiq:
        bkpt    #0

        @ The literal table of the vector slots.
        .balign 4
reset_vector:                   .word   reset
undefined_instruction_vector:   .word   undefined_instruction
software_interrupt_vector:      .word   software_interrupt
prefetch_abort_vector:          .word   prefetch_abort
data_abort_vector:              .word   data_abort
not_used_vector:                .word   not_used
irq_vector:                     .word   irq
fiq_vector:                     .word   fiq

        @ The image's own load address, base of the embedded image offsets.
        .global firmware_start
firmware_start:                 .word   __BEGIN_FIRMWARE_IMAGE__

        @ Stack tops and .bss bounds of the reset path.
        .ltorg
        .size   flashkiln_start, . - flashkiln_start
