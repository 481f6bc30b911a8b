// Lexical analysis (placeholder: every line is one end-of-line token).
#include "asm/driver/driver.h"
#include "asm/source/source.h"

Token g_tokens[MAX_TOKENS];
int g_token_count = 0;
int g_tok_pos = 0;

const ReservedWord RESERVED_WORDS[] = {{"END", 72, 0, 0}};
const size_t RESERVED_WORD_COUNT = 1;

void build_reserved_table() {}
const ReservedWord *lookup_reserved(std::string_view) { return nullptr; }
void tokenise_line() {
  g_tokens[0] = Token{};
  g_tokens[0].code = TK_EOL;
  g_tokens[0].start = PREFIX_COLUMNS;
  g_token_count = 1;
  if (g_line[PREFIX_COLUMNS] == '$') {
    g_tokens[0].code = TK_DOLLAR;
    g_tokens[1] = Token{};
    g_tokens[1].code = TK_EOL;
    g_token_count = 2;
  }
}
void fix_tokens(int, bool) {}
void flag_illegal_characters() {}
void reset_lexer() { g_token_count = 0; }
