// The reserved words of the assembler: one static table of name, token code,
// subcode and availability, placed once per run into a hash table of 128
// chains, and the lookup the lexer uses for every identifier.
#include "asm/driver/driver.h"
#include "asm/source/source.h"

#include <cstring>

// Availability: 0 always; 2 EXTMAC and MODV2 (REPEAT and TIMES: EXTMAC only);
// 3 MODV2 only.
enum : uint8_t { AV_ALL = 0, AV_MAC = 2, AV_V2 = 3 };

// Names must be written in upper case: find_reserved folds only the name it is given, so a
// lower-case letter here would never match. Rows may share a code, as EXTRN and EXTERN do, or a
// code and subcode, as CC_Z and CC_EQ do with condition 2; later stages then cannot tell the two
// spellings apart by these values. Row order matters only between rows of the same name. Such rows
// cannot serve different modes, because the search returns one row before availability is looked
// at, and the other stays hidden.
const ReservedWord RESERVED_WORDS[] = {
    // conditional assembly and macros
    {"IF", TK_IF, 0, AV_ALL},
    {"ELSEIF", TK_ELSEIF, 1, AV_ALL},
    {"ELSE", TK_ELSE, 2, AV_ALL},
    {"IFLIT", TK_IFLIT, 4, AV_ALL},
    {"ELSEIFLIT", TK_ELSEIFLIT, 5, AV_ALL},
    {"ENDIF", TK_ENDIF, 3, AV_ALL},
    {"MACRO", TK_MACRO, 0, AV_ALL},
    {"REPT", TK_REPT, 0, AV_ALL},
    {"IRP", TK_IRP, 0, AV_ALL},
    {"IRPC", TK_IRPC, 0, AV_ALL},
    {"LOCAL", TK_LOCAL, 0, AV_ALL},
    {"ENDM", TK_ENDM, 0, AV_ALL},
    {"EXITM", TK_EXITM, 0, AV_ALL},
    {"EXITM", TK_EXITM, 0, AV_ALL},
    {"NUL", TK_NUL, 0, AV_ALL},
    // operators
    {"BOF", TK_BOF, 0, AV_ALL},
    {"DATA3", TK_DATA3, 0, AV_ALL},
    {"DATA4", TK_DATA4, 0, AV_ALL},
    {"DATA8", TK_DATA8, 0, AV_ALL},
    {"DATA16", TK_DATA16, 0, AV_ALL},
    {"EQ", TK_EQ, 0, AV_ALL},
    {"GE", TK_GE, 0, AV_ALL},
    {"GT", TK_GT, 0, AV_ALL},
    {"LE", TK_LE, 0, AV_ALL},
    {"LT", TK_LT, 0, AV_ALL},
    {"NE", TK_NE, 0, AV_ALL},
    {"NOT", TK_NOT, 0, AV_ALL},
    {"PAG", TK_PAG, 0, AV_ALL},
    {"POF", TK_POF, 0, AV_ALL},
    {"SEG", TK_SEG, 0, AV_ALL},
    {"SHORT", TK_SHORT, 0, AV_ALL},
    {"SOF", TK_SOF, 0, AV_ALL},
    {"UGE", TK_UGE, 0, AV_ALL},
    {"UGT", TK_UGT, 0, AV_ALL},
    {"ULT", TK_ULT, 0, AV_ALL},
    {"ULE", TK_ULE, 0, AV_ALL},
    {"MOD", TK_MOD, 0, AV_ALL},
    {"LOW", TK_LOW, 0, AV_ALL},
    {"HIGH", TK_HIGH, 0, AV_ALL},
    {"DATA32", TK_DATA32, 0, AV_ALL},
    {"DATA64", TK_DATA64, 0, AV_ALL},
    // directives
    {"ASSUME", TK_ASSUME, 0, AV_ALL},
    {"CGROUP", TK_CGROUP, 0, AV_ALL},
    {"DGROUP", TK_DGROUP, 0, AV_ALL},
    {"DB", TK_DB, 0, AV_ALL},
    {"DBIT", TK_DBIT, 0, AV_ALL},
    {"DBPTR", TK_DBPTR, 0, AV_ALL},
    {"DEFA", TK_DEFA, 0, AV_ALL},
    {"DEFB", TK_DEFB, 0, AV_ALL},
    {"GLBUSRSTK", TK_GLBUSRSTK, 0, AV_ALL},
    {"DEFR", TK_DEFR, 0, AV_ALL},
    {"DPPTR", TK_DPPTR, 0, AV_ALL},
    {"DS", TK_DS, 0, AV_ALL},
    {"DSPTR", TK_DSPTR, 0, AV_ALL},
    {"DW", TK_DW, 0, AV_ALL},
    {"END", TK_END, 0, AV_ALL},
    {"ENDP", TK_ENDP, 0, AV_ALL},
    {"ENDS", TK_ENDS, 0, AV_ALL},
    {"EQU", TK_EQU, 0, AV_ALL},
    {"EVEN", TK_EVEN, 0, AV_ALL},
    {"EXTRN", TK_EXTRN, 0, AV_ALL},
    {"EXTERN", TK_EXTRN, 0, AV_ALL},
    {"LABEL", TK_LABEL_DIR, 0, AV_ALL},
    {"LIT", TK_LIT, 0, AV_ALL},
    {"NAME", TK_NAME, 0, AV_ALL},
    {"ORG", TK_ORG, 0, AV_ALL},
    {"PECDEF", TK_PECDEF, 0, AV_ALL},
    {"PROC", TK_PROC, 0, AV_ALL},
    {"PUBLIC", TK_PUBLIC, 0, AV_ALL},
    {"SECTION", TK_SECTION, 0, AV_ALL},
    {"SET", TK_SET, 0, AV_ALL},
    {"GLOBAL", TK_GLOBAL, 0, AV_ALL},
    {"REGDEF", TK_REGDEF, 0, AV_ALL},
    {"REGBANK", TK_REGDEF, 0, AV_ALL},
    {"SSKDEF", TK_SSKDEF, 0, AV_ALL},
    {"TYPEDEC", TK_TYPEDEC, 0, AV_ALL},
    {"DSB", TK_DSB, 0, AV_ALL},
    {"DSW", TK_DSW, 0, AV_ALL},
    {"DD", TK_DD, 0, AV_ALL},
    {"DSD", TK_DSD, 0, AV_ALL},
    {"DF32", TK_DF32, 0, AV_ALL},
    {"DF64", TK_DF64, 0, AV_ALL},
    {"ALIGN", TK_ALIGN, 0, AV_ALL},
    // types, section attributes and other keywords
    {"FAR", TK_FAR, 0, AV_ALL},
    {"BIT", TK_BIT, 0, AV_ALL},
    {"BITWORD", TK_BITWORD, 0, AV_ALL},
    {"INTNO", TK_INTNO, 0, AV_ALL},
    {"TASK", TK_TASK, 0, AV_ALL},
    {"PRIVATE", TK_PRIVATE, 0, AV_ALL},
    {"COMMON", TK_COMMON, 0, AV_ALL},
    {"SEGMENT", TK_SEGMENT, 0, AV_ALL},
    {"PAGE", TK_PAGE, 0, AV_ALL},
    {"BITADDRESSABLE", TK_BITADDRESSABLE, 0, AV_ALL},
    {"PECADDRESSABLE", TK_PECADDRESSABLE, 0, AV_ALL},
    {"SYSSTACK", TK_SYSSTACK, 0, AV_ALL},
    {"USRSTACK", TK_USRSTACK, 0, AV_ALL},
    {"NOTHING", TK_NOTHING, 0, AV_ALL},
    {"SYSTEM", TK_SYSTEM, 0, AV_ALL},
    {"DWORD", TK_DWORD, 0, AV_ALL},
    {"DATA", TK_DATA, 0, AV_ALL},
    {"CODE", TK_CODE, 0, AV_ALL},
    {"WORD", TK_WORD, 0, AV_ALL},
    {"BYTE", TK_BYTE, 0, AV_ALL},
    {"NEAR", TK_NEAR, 0, AV_ALL},
    {"CACHED", TK_CACHED, 0, AV_ALL},
    {"AT", TK_AT, 0, AV_ALL},
    {"PTR", TK_PTR, 0, AV_ALL},
    {"R", TK_R, 0, AV_ALL},
    {"W", TK_W, 0, AV_ALL},
    {"RW", TK_RW, 0, AV_ALL},
    {"INTERRUPT", TK_INTERRUPT, 0, AV_ALL},
    {"USING", TK_USING, 0, AV_ALL},
    {"ICBIT", TK_ICBIT, 0, AV_ALL},
    {"ISBIT", TK_ISBIT, 0, AV_ALL},
    {"CONST", TK_CONST, 0, AV_ALL},
    {"XDATA", TK_XDATA, 0, AV_ALL},
    {"HDATA", TK_HDATA, 0, AV_ALL},
    {"XCONST", TK_XCONST, 0, AV_ALL},
    {"HCONST", TK_HCONST, 0, AV_ALL},
    {"MTKTASK", TK_MTKTASK, 0, AV_ALL},
    {"PRIORITY", TK_PRIORITY, 0, AV_ALL},
    {"WORD0", TK_WORD0, 0, AV_ALL},
    {"WORD2", TK_WORD2, 0, AV_ALL},
    {"WORD4", TK_WORD4, 0, AV_ALL},
    {"WORD6", TK_WORD6, 0, AV_ALL},
    {"BYTE0", TK_BYTE0, 0, AV_ALL},
    {"BYTE1", TK_BYTE1, 0, AV_ALL},
    {"BYTE2", TK_BYTE2, 0, AV_ALL},
    {"BYTE3", TK_BYTE3, 0, AV_ALL},
    {"BYTE4", TK_BYTE4, 0, AV_ALL},
    {"BYTE5", TK_BYTE5, 0, AV_ALL},
    {"BYTE6", TK_BYTE6, 0, AV_ALL},
    {"BYTE7", TK_BYTE7, 0, AV_ALL},
    {"EXTBITADDRESSABLE", TK_EXTBITADDRESSABLE, 0, AV_ALL},
    {"QWORD", TK_QWORD, 0, AV_ALL},
    {"DQWORD", TK_DQWORD, 0, AV_ALL},
    {"REPEAT", TK_REPEAT, 0, AV_MAC},
    {"TIMES", TK_TIMES, 0, AV_MAC},
    {"RND", TK_RND, 0, AV_MAC},
    // condition codes (subcode: the condition number)
    {"CC_UC", TK_COND, 0, AV_ALL},
    {"CC_NET", TK_COND, 1, AV_ALL},
    {"CC_Z", TK_COND, 2, AV_ALL},
    {"CC_EQ", TK_COND, 2, AV_ALL},
    {"CC_NZ", TK_COND, 3, AV_ALL},
    {"CC_NE", TK_COND, 3, AV_ALL},
    {"CC_V", TK_COND, 4, AV_ALL},
    {"CC_NV", TK_COND, 5, AV_ALL},
    {"CC_N", TK_COND, 6, AV_ALL},
    {"CC_NN", TK_COND, 7, AV_ALL},
    {"CC_C", TK_COND, 8, AV_ALL},
    {"CC_ULT", TK_COND, 8, AV_ALL},
    {"CC_NC", TK_COND, 9, AV_ALL},
    {"CC_UGE", TK_COND, 9, AV_ALL},
    {"CC_SGT", TK_COND, 10, AV_ALL},
    {"CC_SLE", TK_COND, 11, AV_ALL},
    {"CC_SLT", TK_COND, 12, AV_ALL},
    {"CC_SGE", TK_COND, 13, AV_ALL},
    {"CC_UGT", TK_COND, 14, AV_ALL},
    {"CC_ULE", TK_COND, 15, AV_ALL},
    {"CC_NUSR0", TK_COND_V2, 1, AV_V2},
    {"CC_NUSR1", TK_COND_V2, 3, AV_V2},
    {"CC_USR0", TK_COND_V2, 5, AV_V2},
    {"CC_USR1", TK_COND_V2, 7, AV_V2},
    // instruction mnemonics (subcode: the mnemonic number of the encoder)
    {"ADD", TK_MNEMONIC, MN_ADD, AV_ALL},
    {"ADDW", TK_MNEMONIC, MN_ADDW, AV_ALL},
    {"ADDB", TK_MNEMONIC, MN_ADDB, AV_ALL},
    {"ADDC", TK_MNEMONIC, MN_ADDC, AV_ALL},
    {"ADDCW", TK_MNEMONIC, MN_ADDCW, AV_ALL},
    {"ADDCB", TK_MNEMONIC, MN_ADDCB, AV_ALL},
    {"SUB", TK_MNEMONIC, MN_SUB, AV_ALL},
    {"SUBW", TK_MNEMONIC, MN_SUBW, AV_ALL},
    {"SUBB", TK_MNEMONIC, MN_SUBB, AV_ALL},
    {"SUBC", TK_MNEMONIC, MN_SUBC, AV_ALL},
    {"SUBCB", TK_MNEMONIC, MN_SUBCB, AV_ALL},
    {"SUBCW", TK_MNEMONIC, MN_SUBCW, AV_ALL},
    {"CMP", TK_MNEMONIC, MN_CMP, AV_ALL},
    {"CMPB", TK_MNEMONIC, MN_CMPB, AV_ALL},
    {"CMPW", TK_MNEMONIC, MN_CMPW, AV_ALL},
    {"XOR", TK_MNEMONIC, MN_XOR, AV_ALL},
    {"XORB", TK_MNEMONIC, MN_XORB, AV_ALL},
    {"XORW", TK_MNEMONIC, MN_XORW, AV_ALL},
    {"AND", TK_MNEMONIC, MN_AND, AV_ALL},
    {"ANDB", TK_MNEMONIC, MN_ANDB, AV_ALL},
    {"ANDW", TK_MNEMONIC, MN_ANDW, AV_ALL},
    {"OR", TK_MNEMONIC, MN_OR, AV_ALL},
    {"ORB", TK_MNEMONIC, MN_ORB, AV_ALL},
    {"ORW", TK_MNEMONIC, MN_ORW, AV_ALL},
    {"CMPI1", TK_MNEMONIC, MN_CMPI1, AV_ALL},
    {"CMPI2", TK_MNEMONIC, MN_CMPI2, AV_ALL},
    {"CMPD1", TK_MNEMONIC, MN_CMPD1, AV_ALL},
    {"CMPD2", TK_MNEMONIC, MN_CMPD2, AV_ALL},
    {"NEG", TK_MNEMONIC, MN_NEG, AV_ALL},
    {"NEGB", TK_MNEMONIC, MN_NEGB, AV_ALL},
    {"NEGW", TK_MNEMONIC, MN_NEGW, AV_ALL},
    {"CPL", TK_MNEMONIC, MN_CPL, AV_ALL},
    {"CPLB", TK_MNEMONIC, MN_CPLB, AV_ALL},
    {"CPLW", TK_MNEMONIC, MN_CPLW, AV_ALL},
    {"MOV", TK_MNEMONIC, MN_MOV, AV_ALL},
    {"MOVB", TK_MNEMONIC, MN_MOVB, AV_ALL},
    {"MOVW", TK_MNEMONIC, MN_MOVW, AV_ALL},
    {"MOVBZ", TK_MNEMONIC, MN_MOVBZ, AV_ALL},
    {"MOVBS", TK_MNEMONIC, MN_MOVBS, AV_ALL},
    {"BMOV", TK_MNEMONIC, MN_BMOV, AV_ALL},
    {"BMOVN", TK_MNEMONIC, MN_BMOVN, AV_ALL},
    {"IDLE", TK_MNEMONIC, MN_IDLE, AV_ALL},
    {"PWRDN", TK_MNEMONIC, MN_PWRDN, AV_ALL},
    {"SRVWDT", TK_MNEMONIC, MN_SRVWDT, AV_ALL},
    {"SRST", TK_MNEMONIC, MN_SRST, AV_ALL},
    {"SCXT", TK_MNEMONIC, MN_SCXT, AV_ALL},
    {"DISWDT", TK_MNEMONIC, MN_DISWDT, AV_ALL},
    {"EINIT", TK_MNEMONIC, MN_EINIT, AV_ALL},
    {"CALL", TK_MNEMONIC, MN_CALL, AV_ALL},
    {"PCALL", TK_MNEMONIC, MN_PCALL, AV_ALL},
    {"CALLA", TK_MNEMONIC, MN_CALLA, AV_ALL},
    {"CALLS", TK_MNEMONIC, MN_CALLS, AV_ALL},
    {"CALLI", TK_MNEMONIC, MN_CALLI, AV_ALL},
    {"CALLR", TK_MNEMONIC, MN_CALLR, AV_ALL},
    {"JB", TK_MNEMONIC, MN_JB, AV_ALL},
    {"JNB", TK_MNEMONIC, MN_JNB, AV_ALL},
    {"JBC", TK_MNEMONIC, MN_JBC, AV_ALL},
    {"JNBS", TK_MNEMONIC, MN_JNBS, AV_ALL},
    {"JMPA", TK_MNEMONIC, MN_JMPA, AV_ALL},
    {"JMPS", TK_MNEMONIC, MN_JMPS, AV_ALL},
    {"JMPR", TK_MNEMONIC, MN_JMPR, AV_ALL},
    {"JMP", TK_MNEMONIC, MN_JMP, AV_ALL},
    {"BFLDL", TK_MNEMONIC, MN_BFLDL, AV_ALL},
    {"BFLDH", TK_MNEMONIC, MN_BFLDH, AV_ALL},
    {"BCMP", TK_MNEMONIC, MN_BCMP, AV_ALL},
    {"BOR", TK_MNEMONIC, MN_BOR, AV_ALL},
    {"BAND", TK_MNEMONIC, MN_BAND, AV_ALL},
    {"BXOR", TK_MNEMONIC, MN_BXOR, AV_ALL},
    {"MUL", TK_MNEMONIC, MN_MUL, AV_ALL},
    {"MULU", TK_MNEMONIC, MN_MULU, AV_ALL},
    {"PRIOR", TK_MNEMONIC, MN_PRIOR, AV_ALL},
    {"DIV", TK_MNEMONIC, MN_DIV, AV_ALL},
    {"DIVU", TK_MNEMONIC, MN_DIVU, AV_ALL},
    {"DIVL", TK_MNEMONIC, MN_DIVL, AV_ALL},
    {"DIVLU", TK_MNEMONIC, MN_DIVLU, AV_ALL},
    {"TRAP", TK_MNEMONIC, MN_TRAP, AV_ALL},
    {"RET", TK_MNEMONIC, MN_RET, AV_ALL},
    {"RETS", TK_MNEMONIC, MN_RETS, AV_ALL},
    {"RETP", TK_MNEMONIC, MN_RETP, AV_ALL},
    {"RETI", TK_MNEMONIC, MN_RETI, AV_ALL},
    {"ROL", TK_MNEMONIC, MN_ROL, AV_ALL},
    {"ROR", TK_MNEMONIC, MN_ROR, AV_ALL},
    {"SHL", TK_MNEMONIC, MN_SHL, AV_ALL},
    {"SHR", TK_MNEMONIC, MN_SHR, AV_ALL},
    {"ASHR", TK_MNEMONIC, MN_ASHR, AV_ALL},
    {"NOP", TK_MNEMONIC, MN_NOP, AV_ALL},
    {"PUSH", TK_MNEMONIC, MN_PUSH, AV_ALL},
    {"POP", TK_MNEMONIC, MN_POP, AV_ALL},
    {"BCLR", TK_MNEMONIC, MN_BCLR, AV_ALL},
    {"JMPI", TK_MNEMONIC, MN_JMPI, AV_ALL},
    {"BSET", TK_MNEMONIC, MN_BSET, AV_ALL},
    {"ATOMIC", TK_MNEMONIC, MN_ATOMIC, AV_ALL},
    {"EXTR", TK_MNEMONIC, MN_EXTR, AV_ALL},
    {"EXTP", TK_MNEMONIC, MN_EXTP, AV_ALL},
    {"EXTPR", TK_MNEMONIC, MN_EXTPR, AV_ALL},
    {"EXTS", TK_MNEMONIC, MN_EXTS, AV_ALL},
    {"EXTSR", TK_MNEMONIC, MN_EXTSR, AV_ALL},
    // multiply-accumulate unit
    {"COABS", TK_MNEMONIC, MN_COABS, AV_MAC},
    {"COADD", TK_MNEMONIC, MN_COADD, AV_MAC},
    {"COADD2", TK_MNEMONIC, MN_COADD2, AV_MAC},
    {"COASHR", TK_MNEMONIC, MN_COASHR, AV_MAC},
    {"COCMP", TK_MNEMONIC, MN_COCMP, AV_MAC},
    {"COLOAD", TK_MNEMONIC, MN_COLOAD, AV_MAC},
    {"COLOAD2", TK_MNEMONIC, MN_COLOAD2, AV_MAC},
    {"COMAC", TK_MNEMONIC, MN_COMAC, AV_MAC},
    {"COMACR", TK_MNEMONIC, MN_COMACR, AV_MAC},
    {"COMACU", TK_MNEMONIC, MN_COMACU, AV_MAC},
    {"COMACRU", TK_MNEMONIC, MN_COMACRU, AV_MAC},
    {"COMACUS", TK_MNEMONIC, MN_COMACUS, AV_MAC},
    {"COMACRUS", TK_MNEMONIC, MN_COMACRUS, AV_MAC},
    {"COMACSU", TK_MNEMONIC, MN_COMACSU, AV_MAC},
    {"COMACRSU", TK_MNEMONIC, MN_COMACRSU, AV_MAC},
    {"COMACM", TK_MNEMONIC, MN_COMACM, AV_MAC},
    {"COMACMR", TK_MNEMONIC, MN_COMACMR, AV_MAC},
    {"COMACMU", TK_MNEMONIC, MN_COMACMU, AV_MAC},
    {"COMACMRU", TK_MNEMONIC, MN_COMACMRU, AV_MAC},
    {"COMACMUS", TK_MNEMONIC, MN_COMACMUS, AV_MAC},
    {"COMACMRUS", TK_MNEMONIC, MN_COMACMRUS, AV_MAC},
    {"COMACMSU", TK_MNEMONIC, MN_COMACMSU, AV_MAC},
    {"COMACMRSU", TK_MNEMONIC, MN_COMACMRSU, AV_MAC},
    {"COMAX", TK_MNEMONIC, MN_COMAX, AV_MAC},
    {"COMIN", TK_MNEMONIC, MN_COMIN, AV_MAC},
    {"COMOV", TK_MNEMONIC, MN_COMOV, AV_MAC},
    {"COMUL", TK_MNEMONIC, MN_COMUL, AV_MAC},
    {"COMULU", TK_MNEMONIC, MN_COMULU, AV_MAC},
    {"COMULUS", TK_MNEMONIC, MN_COMULUS, AV_MAC},
    {"COMULSU", TK_MNEMONIC, MN_COMULSU, AV_MAC},
    {"CONEG", TK_MNEMONIC, MN_CONEG, AV_MAC},
    {"CONOP", TK_MNEMONIC, MN_CONOP, AV_MAC},
    {"CORND", TK_MNEMONIC, MN_CORND, AV_MAC},
    {"COSHL", TK_MNEMONIC, MN_COSHL, AV_MAC},
    {"COSHR", TK_MNEMONIC, MN_COSHR, AV_MAC},
    {"COSTORE", TK_MNEMONIC, MN_COSTORE, AV_MAC},
    {"COSUB", TK_MNEMONIC, MN_COSUB, AV_MAC},
    {"COSUBR", TK_MNEMONIC, MN_COSUBR, AV_MAC},
    {"COSUB2", TK_MNEMONIC, MN_COSUB2, AV_MAC},
    {"COSUB2R", TK_MNEMONIC, MN_COSUB2R, AV_MAC},
    {"ENWDT", TK_MNEMONIC, MN_ENWDT, AV_V2},
    {"SBRK", TK_MNEMONIC, MN_SBRK, AV_V2},
};
const size_t RESERVED_WORD_COUNT = sizeof(RESERVED_WORDS) / sizeof(RESERVED_WORDS[0]);
// Pins the number of rows, so adding or removing a word means changing 302 here as well. The
// highest index, 301, does not fit in a byte, which is why the chain links below are int16_t.
static_assert(sizeof(RESERVED_WORDS) / sizeof(RESERVED_WORDS[0]) == 302);

namespace {
// With 302 words this gives about 2.4 entries a chain on average. The value sizes the head array
// and is also the modulus of reserved_hash, so every hash is a valid index into head.
constexpr int RESERVED_CHAINS = 128;

// Chains are linked by index instead of by pointer: head gives the first row of a chain, next[i]
// the row after row i, and -1 ends it. next and length run parallel to RESERVED_WORDS, so one
// index i serves all three. Nothing here depends on the assembler mode, so a change of mode needs
// no rebuild.
struct ReservedTable {
  int16_t head[RESERVED_CHAINS]; // first entry of each chain, -1 for none
  int16_t next[sizeof(RESERVED_WORDS) / sizeof(RESERVED_WORDS[0])]; // chain links
  // Length of each name without its terminator, kept so that a search can turn down a row without
  // reading its text. A byte is enough: the longest name, EXTBITADDRESSABLE, has 17 characters.
  uint8_t length[sizeof(RESERVED_WORDS) / sizeof(RESERVED_WORDS[0])];
  // Needed because the zeros of a static object are not an empty table: 0 is a valid row, and a
  // next[0] of 0 would link row 0 to itself, so a search before the build would never end.
  bool built = false;
};
ReservedTable g_reserved;

// Folds ASCII letters only and independently of the locale: 'a' (97) becomes 'A' (65), while
// digits, underscores and bytes above 127 come back unchanged.
inline unsigned char upper(unsigned char c) { return c >= 'a' && c <= 'z' ? c - 32 : c; }
} // namespace

// Adds up the upper-case byte values and takes the remainder by the number of chains. "IF" and
// "if" both give 73 + 70 = 143, so chain 15. The order of the letters does not count, so COMACUS
// and COMACSU share a chain and only the text comparison separates them. An empty name gives 0.
unsigned reserved_hash(std::string_view name) {
  unsigned sum = 0;
  // Reading the bytes as unsigned char keeps those above 127 positive where plain char is signed,
  // and matches the parameter of upper.
  for (unsigned char c : name)
    sum += upper(c);
  return sum % RESERVED_CHAINS;
}

// Fills the chains from RESERVED_WORDS. It may be called ahead of time or left to the first
// find_reserved. Calling it again is harmless, since it resets every head and then rewrites every
// link and length.
void build_reserved_table() {
  // This has to come before the linking: the first row put into a chain copies the head into its
  // own link, and that -1 becomes the end mark of the chain.
  for (int16_t &h : g_reserved.head)
    h = -1;
  // Each entry goes to the head of its chain in table order, so of two
  // entries with the same name the later one is found.
  for (size_t i = 0; i < RESERVED_WORD_COUNT; i++) {
    const char *name = RESERVED_WORDS[i].name;
    size_t len = std::strlen(name);
    // The same function hashes the searched name later, so a row always lies in the chain where
    // the search will look for it.
    unsigned h = reserved_hash(std::string_view(name, len));
    g_reserved.length[i] = (uint8_t)len;
    // The old head must be saved in the link before it is replaced; in the other order the row
    // would link to itself and the walk would not end. For the two EXITM rows, 12 and 13, next[13]
    // becomes 12 and a search meets row 13 first.
    g_reserved.next[i] = g_reserved.head[h];
    g_reserved.head[h] = (int16_t)i;
  }
  // Set last, once all rows are linked, so the flag stands for a complete table.
  g_reserved.built = true;
}

// Decides from the row's availability class and the mode passed in, without reading g_ctl, so a
// caller can ask about a mode other than the current one. In a mode that is neither MODE_EXTMAC
// nor MODE_MODV2 only the AV_ALL words remain.
bool reserved_available(const ReservedWord &w, uint8_t mode) {
  switch (w.avail) {
  case AV_ALL:
    return true;
  case AV_MAC:
    if (mode == MODE_EXTMAC)
      return true;
    // REPEAT and TIMES share the class AV_MAC with words such as RND and COMAC, so they are
    // singled out by token code. In MODE_MODV2 RND is therefore reserved while REPEAT is not. A
    // further word meant for EXTMAC alone would need its code added here.
    return mode == MODE_MODV2 && w.code != TK_REPEAT && w.code != TK_TIMES;
  case AV_V2:
    return mode == MODE_MODV2;
  default:
    // A row with a class not listed above is reserved in no mode.
    return false;
  }
}

// Finds a name in any mix of case, whatever the mode, and returns its row in the static table, or
// nullptr. The pointer stays valid for the whole run and the caller does not own it. Use
// lookup_reserved when the current mode should count.
const ReservedWord *find_reserved(std::string_view name) {
  if (!g_reserved.built)
    build_reserved_table();
  // A name over 255 characters cannot equal a length kept in a byte, so it is turned down before
  // the cost of hashing it.
  if (name.empty() || name.size() > 255)
    return nullptr;
  // The test is i >= 0 because row 0, IF, is a real entry; only -1 ends the chain.
  for (int i = g_reserved.head[reserved_hash(name)]; i >= 0; i = g_reserved.next[i]) {
    // Equal lengths keep w[k] inside the table name during the comparison, and make a full run of
    // k mean the same word and not just a common beginning.
    if (g_reserved.length[i] != name.size())
      continue;
    const char *w = RESERVED_WORDS[i].name;
    size_t k = 0;
    // Only the searched name is folded, as the table is already in upper case. The loop is bounded
    // by the size of the view, so name needs no terminating zero.
    while (k < name.size() && upper((unsigned char)name[k]) == (unsigned char)w[k])
      k++;
    if (k == name.size())
      return &RESERVED_WORDS[i];
  }
  return nullptr;
}

// Applies the mode in force at the moment of the call. A nullptr means either that the word is
// unknown or that this mode does not reserve it: SBRK gives nullptr in MODE_EXTMAC, although
// find_reserved still returns its row.
const ReservedWord *lookup_reserved(std::string_view name) {
  const ReservedWord *w = find_reserved(name);
  return w && reserved_available(*w, g_ctl.mode) ? w : nullptr;
}
