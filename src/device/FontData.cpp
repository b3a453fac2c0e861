// The two glyph tables, pulled in by the assembler from the committed binaries
// in data/fonts: converting 256 KiB to a C initialiser would dominate the
// build, and this way the files that the generator writes stay the only copy.
// The tables are GNU Unifont glyphs (Copyright (C) 1998-2022 Roman Czyborra,
// Paul Hardy, Qianqian Fang, et al.) under the SIL Open Font License 1.1: see
// data/fonts/LICENSE and OFL-1.1.txt.
// This file holds nothing but the tables, so that the section switches below
// cannot disturb code the compiler emits.

#include "device/FontData.h"

#ifndef QK_FONT_DIR
#error "QK_FONT_DIR must name the directory that holds the font tables"
#endif

static_assert(qk::device::kGbTableBytes == 261696, "GB2312 table size");
static_assert(qk::device::kAsciiTableBytes == 2048, "ASCII table size");

#if defined(_WIN32)
#define QK_FONT_SECTION ".section .rdata,\"dr\"\n"
#define QK_FONT_SYMBOL(sym, bytes) ".globl " sym "\n"
#define QK_FONT_SECTION_END ".text\n"
#else
#define QK_FONT_SECTION ".pushsection .rodata\n"
#define QK_FONT_SYMBOL(sym, bytes) \
    ".globl " sym "\n.hidden " sym "\n.type " sym ", %object\n.size " sym ", " bytes "\n"
#define QK_FONT_SECTION_END ".popsection\n"
#endif

// The build checks each table's size before compiling this file (see
// src/CMakeLists.txt), so the renderer never indexes past a table's end.
#define QK_FONT_TABLE(sym, file, bytes) \
    QK_FONT_SYMBOL(sym, bytes)          \
    ".balign 16\n" sym                  \
    ":\n"                               \
    ".incbin \"" QK_FONT_DIR "/" file "\"\n"

__asm__(QK_FONT_SECTION                                                    //
            QK_FONT_TABLE("qk_font_gb2312", "gb2312_16x16.bin", "261696")  //
        QK_FONT_TABLE("qk_font_ascii", "ascii_8x16.bin", "2048")           //
        QK_FONT_SECTION_END);
