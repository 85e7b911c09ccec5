// The work module's file (its debug information stripped) as bytes of the program: read-only data that
// is read only when the module is loaded. ILVARA_WORK_MODULE_FILE names the file; the build makes it.
#ifndef ILVARA_WORK_MODULE_FILE
#error "ILVARA_WORK_MODULE_FILE must name the work module's file"
#endif

__asm__(".pushsection .rodata.ilvara_work_module, \"a\", @progbits\n"
        ".balign 4096\n"
        ".globl ilvara_work_module_begin\n"
        ".hidden ilvara_work_module_begin\n"
        "ilvara_work_module_begin:\n"
        ".incbin \"" ILVARA_WORK_MODULE_FILE "\"\n"
        ".globl ilvara_work_module_end\n"
        ".hidden ilvara_work_module_end\n"
        "ilvara_work_module_end:\n"
        ".popsection\n");
