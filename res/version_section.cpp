// SPDX-License-Identifier: MIT
// Puts the generated version block into an ELF section of its own. "a" makes the section part
// of the loaded image, so strip keeps it; "R" keeps it through --gc-sections although nothing
// refers to it.
#include "VersionBlock.h"

asm(".pushsection " QUILLMERE_VERSION_SECTION
    ",\"aR\",@progbits\n"
    ".incbin \"" QUILLMERE_VERSION_BLOCK_FILE
    "\"\n"
    ".popsection\n");
