// The SQL lexer: turns a whole SQL script into commands, each a list of
// tokens with the line and column (both from 1) of the token's first
// character, and the reserved-word table that every parser consults.
//
// A script is split at `;` (outside quotes) into commands; text holding only
// whitespace and comments between two `;` gives no command. The whole text is
// tokenized when the lexer is built, so every lexical error is raised before
// a command can run. Parameter references (`:name` by name, `?` by position)
// are bound then: each such token carries its own copy of the value, so a
// later change of the parameter list does not reach an existing token list
// until Rebind gives the same tokens the list's values anew (a prepared text
// that runs again with new values is not tokenized again).
//
// Token kinds have fixed ordinals: sets of kinds are bit sets over them.
// Reserved words are numbered by their place in the table; `rwNone` (292)
// marks a token that is no reserved word.
//
// Bounds: the text may hold at most MRVMaxSQLTextLength bytes and the whole
// script at most MRVMaxSQLTokens tokens, so line and column numbers stay
// within 32 bits and the token list within a fixed memory budget. The pass is
// linear in the text; nothing recurses.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/MRVVariant.h"

namespace veltrane {

class TMRVSQLParams;

enum TTokenType : uint8_t {
  tktNone,
  tktString,
  tktQuotedString,
  tktBracketedString,
  tktInt,
  tktFloat,
  tktReservedWord,
  tktParameter,
  tktLeftParenthesis,
  tktRightParenthesis,
  tktComma,
  tktDot,
};

// A set of token kinds: bit n stands for the kind of ordinal n.
class TTokenTypes {
 public:
  constexpr TTokenTypes() = default;
  constexpr TTokenTypes(std::initializer_list<TTokenType> types) {
    for (TTokenType t : types) FBits = static_cast<uint16_t>(FBits | Bit(t));
  }
  constexpr bool Contains(TTokenType t) const { return (FBits & Bit(t)) != 0; }
  constexpr bool Empty() const { return FBits == 0; }
  constexpr uint16_t Bits() const { return FBits; }

 private:
  static constexpr uint16_t Bit(TTokenType t) { return static_cast<uint16_t>(1u << static_cast<unsigned>(t)); }
  uint16_t FBits = 0;
};

// The reserved words in table order; `END-EXEC` is rwEND_EXEC.
enum TReservedWord : uint16_t {
  rwABSOLUTE, rwACTION, rwADD, rwALL, rwALLOCATE, rwALTER, rwAND, rwANY, rwARE, rwAS, rwASC, rwASSERTION,
  rwAT, rwAUTHORIZATION, rwAVG, rwBEGIN, rwBETWEEN, rwBIT, rwBIT_LENGTH, rwBOTH, rwBY, rwCASCADE, rwCASCADED,
  rwCASE, rwCAST, rwCATALOG, rwCHAR, rwCHARACTER, rwCHAR_LENGTH, rwCHARACTER_LENGTH, rwCHECK, rwCLOSE,
  rwCOALESCE, rwCOLLATE, rwCOLLATION, rwCOLUMN, rwCOMMIT, rwCONNECT, rwCONNECTION, rwCONSTRAINT,
  rwCONSTRAINTS, rwCONTINUE, rwCONVERT, rwCORRESPONDING, rwCOUNT, rwCREATE, rwCROSS, rwCURRENT,
  rwCURRENT_DATE, rwCURRENT_TIME, rwCURRENT_TIMESTAMP, rwCURRENT_USER, rwCURSOR, rwDATE, rwDAY, rwDEALLOCATE,
  rwDEC, rwDECIMAL, rwDECLARE, rwDEFAULT, rwDEFERRABLE, rwDEFERRED, rwDELETE, rwDESC, rwDESCRIBE,
  rwDESCRIPTOR, rwDIAGNOSTICS, rwDISCONNECT, rwDISTINCT, rwDOMAIN, rwDOUBLE, rwDROP, rwELSE, rwEND,
  rwEND_EXEC, rwESCAPE, rwEXCEPT, rwEXCEPTION, rwEXEC, rwEXECUTE, rwEXISTS, rwEXTERNAL, rwEXTRACT, rwFALSE,
  rwFETCH, rwFIRST, rwFLOAT, rwFOR, rwFOREIGN, rwFOUND, rwFROM, rwFULL, rwGET, rwGLOBAL, rwGO, rwGOTO,
  rwGRANT, rwGROUP, rwHAVING, rwHOUR, rwIDENTITY, rwIMMEDIATE, rwIN, rwINDICATOR, rwINITIALLY, rwINNER,
  rwINPUT, rwINSENSITIVE, rwINSERT, rwINT, rwINTEGER, rwINTERSECT, rwINTERVAL, rwINTO, rwIS, rwISOLATION,
  rwJOIN, rwKEY, rwLANGUAGE, rwLAST, rwLEADING, rwLEFT, rwLEVEL, rwLIKE, rwLOCAL, rwLOWER, rwMATCH, rwMAX,
  rwMEMORY, rwMIN, rwMINUS, rwMINUTE, rwMODULE, rwMONTH, rwNAMES, rwNATIONAL, rwNATURAL, rwNCHAR, rwNEXT,
  rwNO, rwNOT, rwNULL, rwNULLIF, rwNUMERIC, rwOCTET_LENGTH, rwOF, rwON, rwONLY, rwOPEN, rwOPTION, rwOR,
  rwORDER, rwOUTER, rwOUTPUT, rwOVERLAPS, rwPAD, rwPARTIAL, rwPOSITION, rwPRECISION, rwPREPARE, rwPRESERVE,
  rwPRIMARY, rwPRIOR, rwPRIVILEGES, rwPROCEDURE, rwPUBLIC, rwREAD, rwREAL, rwREFERENCES, rwRELATIVE,
  rwRESTRICT, rwREVOKE, rwRIGHT, rwROLLBACK, rwROWS, rwSCHEMA, rwSCROLL, rwSECOND, rwSECTION, rwSELECT,
  rwSESSION, rwSESSION_USER, rwSET, rwSIZE, rwSMALLINT, rwSOME, rwSPACE, rwSQL, rwSQLCODE, rwSQLERROR,
  rwSQLSTATE, rwSUBSTRING, rwSUM, rwSYSTEM_USER, rwTABLE, rwTEMPORARY, rwTHEN, rwTIME, rwTIMESTAMP,
  rwTIMEZONE_HOUR, rwTIMEZONE_MINUTE, rwTO, rwTOP, rwTRAILING, rwTRANSACTION, rwTRANSLATE, rwTRANSLATION,
  rwTRIM, rwTRUE, rwUNION, rwUNIQUE, rwUNKNOWN, rwUPDATE, rwUPPER, rwUSAGE, rwUSER, rwUSING, rwVALUE,
  rwVALUES, rwVARCHAR, rwVARYING, rwVIEW, rwWHEN, rwWHENEVER, rwWHERE, rwWITH, rwWORK, rwWRITE, rwYEAR,
  rwZONE, rwPASSWORD, rwBLOBBLOCKSIZE, rwBLOBCOMPRESSIONMODE, rwBLOBCOMPRESSIONALGORITHM, rwLASTAUTOINC,
  rwMODIFY, rwNEW, rwINDEX, rwNOCASE, rwLTRIM, rwRTRIM, rwPOS, rwLENGTH, rwSYSDATE, rwNOW, rwTODATE,
  rwTOSTRING, rwAUTOINDEXES, rwNOAUTOINDEXES, rwINCREMENT, rwLASTVALUE, rwMAXVALUE, rwMINVALUE, rwCYCLED,
  rwNOMAXVALUE, rwNOMINVALUE, rwNOCYCLED, rwINITIALVALUE, rwSTARTVALUE, rwRENAME, rwSTART, rwFLUSH,
  rwAUTOINC, rwMIMETOBIN, rwROWNUM, rwIF, rwTRUNCATE, rwABS, rwACOS, rwASIN, rwATAN, rwCEIL, rwCOS, rwEXP,
  rwFLOOR, rwLOG, rwPOWER, rwRAND, rwROUND, rwSIGN, rwSIN, rwSQR, rwSQRT, rwHALFEVEN, rwHALFPOS, rwHALFNEG,
  rwHALFDOWN, rwHALFUP, rwRNDNEG, rwRNDPOS, rwRNDDOWN, rwRNDUP,
  rwNone,
};
static_assert(rwNone == 292 && rwRNDUP == 291);

inline constexpr int32_t MRVReservedWordCount = 292;
// The words of the table, upper case, by their TReservedWord ordinal.
extern const std::string_view MRVReservedWords[MRVReservedWordCount];

// The index of the table's word equal to `text` with its ASCII letters
// upper-cased, or -1.
int32_t FindReservedWord(std::string_view text);

// One token of a command (a value: copies carry their own parameter value).
struct TToken {
  TTokenType TokenType = tktNone;
  TReservedWord ReservedWord = rwNone;
  // For quoted and bracketed tokens the content without the quotes and with
  // doubled closing characters reduced; for a parameter its name.
  std::string Text;
  // For a parameter the value bound when the text was tokenized; empty for
  // every other token.
  std::optional<TMRVVariant> ParamValue;
  int32_t LineNum = 0;
  int32_t ColumnNum = 0;
};

// Whether `token` is a reserved word and either `word` itself or, with
// `word` rwNone, any reserved word.
bool IsReservedWord(const TToken& token, TReservedWord word);

// The name of a token kind ("tktNone" … "tktDot").
std::string_view MRVTokenTypeName(TTokenType type);

// One command of a script and its reading position.
struct TSQLCommand {
  std::vector<TToken> Tokens;
  int32_t CurrentTokenNo = 0;
  int32_t NumTokens() const { return static_cast<int32_t>(Tokens.size()); }
};

inline constexpr int64_t MRVMaxSQLTextLength = 64 * 1024 * 1024;
inline constexpr int32_t MRVMaxSQLTokens = 1024 * 1024;

class TMRVLexer {
 public:
  // Tokenizes the whole of `sqlScript`. `sqlParams` (may be null) is read
  // only here, while the tokens take their values; it need not outlive the
  // lexer. With `noParams`, `:` and `?` do not introduce parameters. Every
  // lexical error is raised here.
  TMRVLexer(std::string_view sqlScript, const TMRVSQLParams* sqlParams, bool noParams);
  TMRVLexer(const TMRVLexer&) = delete;
  TMRVLexer& operator=(const TMRVLexer&) = delete;

  int32_t NumCommands() const { return static_cast<int32_t>(Commands.size()); }
  // -1 before the first GetNextCommand.
  int32_t CurrentCommandNo() const { return FCurrentCommandNo; }
  const std::string& SQL() const { return FSQL; }
  // The command at `commandNo` (0 ≤ commandNo < NumCommands()).
  const TSQLCommand& Command(int32_t commandNo) const { return Commands.at(static_cast<size_t>(commandNo)); }

  // Moves to the next command; false when there is none.
  bool GetNextCommand();
  // Copies the token at the current position; past the last token (or with
  // no current command) the kind is tktNone and the answer false.
  bool GetCurrentToken(TToken& token) const;
  // Copies the token after the current one without moving; at the end the
  // kind is tktNone, the text empty and the answer false.
  bool LookNextToken(TToken& token) const;
  // LookNextToken, then the position moves on by one in every case (after the
  // last token it stands one past the end).
  bool GetNextToken(TToken& token);
  int32_t GetCurrentTokenNo() const;
  // Sets the position, then behaves as GetCurrentToken.
  bool SetCurrentTokenNo(int32_t tokenNo, TToken& token);
  // Sets the position; true when it lies within the command.
  bool SetCurrentTokenNo(int32_t tokenNo);
  // Moves token by token until one of a kind in `tokenTypes` (the position
  // then stands on it, true) or the end of the command (false).
  bool GetNextSpecifiedToken(TToken& token, TTokenTypes tokenTypes);
  // Appends an empty command and makes it current.
  void AddCommand();
  // Appends a copy of `token` to the current command (a new command when
  // there is none) and moves the command's position onto it.
  void AddToken(const TToken& token);
  // Appends copies of `tokens` as AddToken does, one allocation for all.
  void AddTokens(std::span<const TToken> tokens);
  // A listing of the commands and their tokens; `bGenerate` has no effect.
  std::string Test(bool bGenerate, bool bShowDetails) const;

  // For another run of the same text: every parameter token takes its value
  // from `sqlParams` anew, looked up as tokenizing does (by name, or `?` by
  // place), and the first one without a value raises "Value for parameter
  // '%s' not found" as tokenizing would. `sqlParams` is read only here.
  void Rebind(const TMRVSQLParams* sqlParams);
  // Back to the state after construction: before the first command, every
  // command's position on its first token.
  void Rewind();

 private:
  class TTokenizer;
  // Where a parameter token lies, and for `?` its place in the list (-1 for `:name`).
  struct TParamPlace {
    int32_t CommandNo;
    int32_t TokenNo;
    int32_t Position;
  };
  TSQLCommand* Current();
  const TSQLCommand* Current() const;

  std::string FSQL;
  bool FNoParams;
  std::vector<TSQLCommand> Commands;
  int32_t FCurrentCommandNo = -1;
  std::vector<TParamPlace> FParamPlaces;
};

}  // namespace veltrane
