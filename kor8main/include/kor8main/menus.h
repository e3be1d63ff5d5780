// The setup menus and monitors of the KOR8 console: the value editors, the
// item frame that walks a menu's questions, and the monitor screens.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "tal/kor8_setup.h"

// Editor result bits.
constexpr int MENU_CHANGED = 1;
constexpr int MENU_QUIT = 2;
constexpr int MENU_UP = 4;

// The most steps one pass of a menu records; beyond it the last step is
// reused.
constexpr int MENU_MAX_STEPS = 120;

using menuConversion = double (*)(double value);

int menuEditValue(double *value, const char *format, double minimum, double maximum);
int menuEditNumber(double *value, const char *format, double minimum, double maximum,
                   menuConversion convert = nullptr);
int menuEditYesNo(int32_t *value, const char *format);
int menuEditChoice(int32_t *value, const char *format, const char *const *choices,
                   const int32_t *values = nullptr);
int menuEditText(char *field, const char *format, int length, int mode);

// Field kinds of a menu item (the type of the setting in kor8_nv).
enum menuFieldKind : uint8_t {
  MF_F32, MF_F64, MF_I32, MF_U32, MF_I16, MF_U16, MF_I8, MF_U8,
  MF_BOOL8, MF_BOOL32, MF_CHOICE8, MF_CHOICE32, MF_CHOICE16, MF_TEXT, MF_CHAR,
};

// Editor of an item.
// ME_NEWLINE is no question: it writes a line feed when its condition
// holds and takes no step.
enum menuEditorKind : uint8_t { ME_NUMBER, ME_YESNO, ME_CHOICE, ME_TEXT, ME_NEWLINE };

// Cursors of the member a menu edits: the same member in the edit copy,
// the minimum record and the maximum record.
struct menuCursors {
  uint8_t *edit;
  const uint8_t *min;
  const uint8_t *max;
};

using menuCondition = bool (*)(const menuCursors *c);

// One question of a menu.
struct menuItem {
  const char *format;
  uint32_t offset;          // of the field within the member
  menuFieldKind field;
  menuEditorKind editor;
  double scale;             // number items: shown = stored x scale (0 = 1)
  const char *const *choices;
  const int32_t *values;    // choice values, or null for positions
  int16_t textLength;       // text items: the field holds length + 1 bytes
  int8_t textMode;          // 0 line, 1 word, 2 character
  menuCondition condition;  // null: always asked
  menuConversion convert;   // number items: applied to an accepted value
};

// The process-wide menu frame.
struct menuFrame {
  int16_t step;
  int16_t stepItem[MENU_MAX_STEPS];   // item index asked at each step
  double number;
  int32_t integer;
  int32_t answer;
};
extern menuFrame menuState;

// Walks the items in order with the frame's step rules.  Returns the last
// answer word (MENU_QUIT when the operator left with 'q'); writes the
// closing "\r\n" either way.
int menuRun(const menuItem *items, int count, const menuCursors *cursors);
// One question: condition already checked.  Returns the answer word.
int menuAsk(const menuItem *item, const menuCursors *cursors);

// Cursors on the whole settings records.
menuCursors menuWholeRecord();

// ---- console commands ------------------------------------------------------
void monitorCommand();
void monitorAngles();
void monitorAnalogInputs();
void monitorStatusInputs();
void monitorControlBits();
void monitorINU();
// Bit rows of the status and control monitors: labels of count bytes from
// the highest down (kind 1 labels, kind 2 underlines) and their bits.
void monitorBitLabels(char letter, int first, int count, int kind);
void monitorBitRow(const uint8_t *bytes, int first, int count);
void monitorEchoLine(bool show);
// A monitor screen.  Its word list begins with "help", "?", "quit" and ".";
// any other word (or one not in the list, as -1) goes to command, which
// answers and returns true when the header is to be printed again (no
// command: a bell).  paced screens rest 100 ms between status lines.
enum { MONITOR_HELP, MONITOR_QUESTION, MONITOR_QUIT, MONITOR_DOT };
struct monitorScreen {
  const char *const *words;
  void (*header)(FILE *out);
  void (*line)(FILE *out);
  void (*afterEcho)(FILE *out);   // after the echo of the typed line; may be null
  void (*help)(FILE *out);
  bool (*command)(FILE *out, int word);   // may be null
  void (*onQuit)();                       // may be null
  bool paced;
};
void runMonitorScreen(const monitorScreen &m);
void axisMenu(const char *word);
void vservoMenu(const char *word);
void pservoMenu(const char *word);
void statusMenu();
void inuMenu();
void controlMenu(const char *word);
void varMiscMenu();
void varAntMenu();
void varAdcMenu();
void siteMenu(const char *word);
// The site menu's Custom sub-menu (device interfaces, dual units, sectors,
// shaft encoder).
void siteCustomMenu();
void monitorSerialIO();
void listallMenus();

// Monitor selectors (kept between monitor commands).
extern int32_t anglePresentation;
extern int32_t sioPresentation;
extern uint32_t rawWatchMask;
extern int16_t monitorEchoLength;
extern int32_t statusPresentation;
extern int32_t statusShift;
extern int32_t controlPresentation;
extern int32_t controlShift;
extern int32_t inuPresentation;
