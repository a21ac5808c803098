/* The floor for the whole-process benchmark: the program's scenario (the
   menu, a wrong choice, choice A, the Y/N question, the five-question form,
   the closing pause, back to the menu, D) written by hand in C, each screen
   a string of escapes sent in one write, linked statically. No library, no
   screen model, no diff: what any program drawing these screens must at
   least cost. Only what the scenario needs: printable keys, Enter and
   Backspace; no score files, no errors, no other terminal than an xterm of
   80x25 or more. */
#include <fcntl.h>
#include <poll.h>
#include <string.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

/* Colours: 91 light red, 97 white, 96 light cyan, 94 light blue,
   92 light green, 93 yellow; all on black (40). Raw mode: a line feed only
   moves down. Each screen goes out in one write, so the cursor is never
   seen on its way and need not be hidden. */
static const char kMenu[] =
    "\033[94;40m\033[H\033[2J"
    "T\033[92mI\033[91mQ \033[93mB\033[94mO\033[92mR\033[91mA"
    "\033[93mL \033[94mF\033[92mE\033[91mN\033[93mN\033[94mO"
    "\033[3C\033[97m1.0 \033[C\033[96mConfiguration And Scoreboard Editor"
    "\r\n\n\033[97mThis will create your Tiq Boral Fenno config file and "
    "scoreboard.\r\nYou MUST run B and C initially to set up the scoreboard "
    "files."
    "\033[7H\033[91mA\033[9HB\033[11HC\033[13HD"
    "\033[7;3H\033[97mCreate Configuration File"
    "\033[9;3HInitialize Or Reset Tiq Boral Fenno Scores"
    "\033[11;3HInitialize Or Reset Alltime High Score"
    "\033[13;3HExit Config And Scoreboard Editor"
    "\033[15;3HSelect:\033[91m\033[3 q";

static const char kQuestion[] =
    "\033[H\033[2J\033[5H\033[97mThis option will erase your current "
    "BORAL.CFG and write\r\na new config with the parameters you specify "
    "here!\r\nAre you sure you want to continue (Y/N)? ";

static const char *const kForm[] = {
    "\033[9H\033[91mA \033[97mEnter the full path name to your DORINFO1.DEF "
    "file\r\n  \033[96m",
    "\033[11H\033[91mB \033[97mEnter the name of your BBS\r\n  \033[96m",
    "\033[13H\033[91mC \033[97mEnter your first name as shown in your BBS "
    "drop file\r\n  \033[96m",
    "\033[15H\033[91mD \033[97mEnter your last name as shown in your BBS "
    "drop file\r\n  \033[96m",
    "\033[19H\033[91mE \033[97mHow many turns should your players have "
    "\r\n  \033[96m",
};

static const char kClosing[] =
    "\033[22HPlease wait while your configuration files are "
    "made...............\r\n\033[97mAnother Kestrow winner!";

static void Put(const char *bytes, size_t size) {
  while (size > 0) {
    const ssize_t n = write(1, bytes, size);
    if (n <= 0) return;
    bytes += n;
    size -= (size_t)n;
  }
}

#define PUT(literal) Put(literal, sizeof literal - 1)

static int NextByte(void) {
  unsigned char byte;
  return read(0, &byte, 1) == 1 ? byte : -1;
}

/* A line typed and echoed; NULL at the end of the input. */
static char *ReadLine(char *line, size_t size, size_t *typed) {
  size_t length = 0;
  for (;;) {
    const int byte = NextByte();
    if (byte < 0) return NULL;
    if (byte == '\r' || byte == '\n') break;
    if ((byte == 127 || byte == 8) && length > 0) {
      --length;
      PUT("\b \b");
    } else if (byte >= ' ' && byte < 127 && length + 1 < size) {
      line[length++] = (char)byte;
      const char echo = (char)byte;
      Put(&echo, 1);
    }
  }
  line[length] = '\0';
  if (typed != NULL) *typed = length;
  return line;
}

/* Two seconds of the PC clock, or until a key, which stays unread. */
static void Pause(void) {
  struct pollfd input = {0, POLLIN, 0};
  poll(&input, 1, 1949);
}

int main(void) {
  struct termios saved, raw;
  tcgetattr(0, &saved);
  raw = saved;
  cfmakeraw(&raw);
  tcsetattr(0, TCSANOW, &raw);
  char line[256];
  PUT(kMenu);
  size_t typed = 0;
  while (ReadLine(line, sizeof line, &typed) != NULL) {
    if (strcmp(line, "d") == 0 || strcmp(line, "D") == 0) break;
    if (strcmp(line, "a") != 0 && strcmp(line, "A") != 0) {
      /* The same menu: only the answer goes. */
      if (typed == 1) {
        PUT("\b \b");
      } else {
        PUT("\033[15;10H\033[K");
      }
      continue;
    }
    PUT(kQuestion);
    if (ReadLine(line, sizeof line, NULL) == NULL) break;
    if (strcmp(line, "y") == 0 || strcmp(line, "Y") == 0) {
      char answers[5][256];
      for (int i = 0; i < 5; ++i) {
        Put(kForm[i], strlen(kForm[i]));
        if (ReadLine(answers[i], sizeof answers[i], NULL) == NULL) goto end;
      }
      const int file = open("BORAL.CFG", O_WRONLY | O_CREAT | O_TRUNC, 0644);
      for (int i = 0; i < 5 && file >= 0; ++i) {
        if (write(file, answers[i], strlen(answers[i])) < 0 ||
            write(file, "\r\n", 2) < 0) {
          break;
        }
      }
      if (file >= 0) close(file);
      PUT(kClosing);
      Pause();
    }
    PUT(kMenu);
  }
end:
  PUT("\033[0m\033[0 q\033[?25h\r\n");
  tcsetattr(0, TCSANOW, &saved);
  return 0;
}
