/* A raw WebSocket client in C for the save -> push measurement, so that the client's own cost
 * stays small next to what is measured. For each target (port, request target, file, how) it
 * opens one connection; then, SAVES times, it saves each target's file in turn with a new marker
 * on top of BASE (in place: open with truncation, write, close; or a temporary file renamed over
 * it) and times until the last byte of the first frame that holds the marker has been read.
 * Prints "target-index ms-to-marked-frame ms-to-first-frame frames" per save, or "-1" for a lost
 * save; frames counts every text frame the save brought, up to the next save (a push of the
 * truncated file, the marked push, and any push after it).
 * Usage: wsclient SAVES BASE PORT TARGET FILE inplace|rename [PORT TARGET FILE HOW ...]
 * Loopback only; every wait is bounded by a poll time-out. */
#define _GNU_SOURCE
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

enum { kMaxTargets = 8 };

typedef struct {
  int fd;
  const char *file;
  int rename;
  unsigned char *buf; /* received bytes not yet consumed */
  size_t have, cap;
} Target;

static double nowMs(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

static void die(const char *what) {
  perror(what);
  exit(1);
}

static void writeAll(int fd, const char *p, size_t n) {
  while (n > 0) {
    ssize_t w = write(fd, p, n);
    if (w < 0) die("write");
    p += w;
    n -= (size_t)w;
  }
}

static void saveFile(const Target *t, const char *text, size_t n) {
  char tmp[4096];
  const char *path = t->file;
  if (t->rename) {
    snprintf(tmp, sizeof tmp, "%s.tmp", t->file);
    path = tmp;
  }
  int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) die("open");
  writeAll(fd, text, n);
  close(fd);
  if (t->rename && rename(tmp, t->file) != 0) die("rename");
}

/* Reads more bytes into t->buf; waits at most ms. Returns bytes read, 0 on time-out, -1 closed. */
static ssize_t readMore(Target *t, int ms) {
  struct pollfd p = {t->fd, POLLIN, 0};
  if (poll(&p, 1, ms) <= 0) return 0;
  if (t->cap - t->have < 65536) {
    t->cap = t->cap * 2 + 65536;
    t->buf = realloc(t->buf, t->cap);
    if (!t->buf) die("realloc");
  }
  ssize_t n = recv(t->fd, t->buf + t->have, t->cap - t->have, 0);
  if (n <= 0) return -1;
  t->have += (size_t)n;
  return n;
}

static int connectTo(Target *t, int port, const char *target) {
  t->fd = socket(AF_INET, SOCK_STREAM, 0);
  struct sockaddr_in a = {.sin_family = AF_INET, .sin_port = htons((uint16_t)port)};
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(t->fd, (struct sockaddr *)&a, sizeof a) != 0) die("connect");
  int one = 1;
  setsockopt(t->fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  char req[4096];
  int n = snprintf(req, sizeof req,
                   "GET %s HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nConnection: Upgrade\r\n"
                   "Upgrade: websocket\r\nSec-WebSocket-Version: 13\r\n"
                   "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n",
                   target, port);
  writeAll(t->fd, req, (size_t)n);
  for (;;) {
    unsigned char *end = memmem(t->buf, t->have, "\r\n\r\n", 4);
    if (end) {
      if (t->have < 12 || memcmp(t->buf, "HTTP/1.1 101", 12) != 0) return -1;
      size_t used = (size_t)(end + 4 - t->buf);
      memmove(t->buf, t->buf + used, t->have - used);
      t->have -= used;
      return 0;
    }
    if (readMore(t, 5000) <= 0) return -1;
  }
}

/* Consumes one whole frame from t->buf; returns 0 when none is whole yet, else 1 and sets
 * *text (a text frame) and *hit (it holds marker in its first 8 KiB; marker may be NULL). */
static int takeFrame(Target *t, const char *marker, int *text, int *hit) {
  if (t->have < 2) return 0;
  size_t len = t->buf[1] & 0x7f, hl = 2;
  if (len == 126) {
    if (t->have < 4) return 0;
    len = ((size_t)t->buf[2] << 8) | t->buf[3];
    hl = 4;
  } else if (len == 127) {
    if (t->have < 10) return 0;
    len = 0;
    for (int i = 2; i < 10; i++) len = (len << 8) | t->buf[i];
    hl = 10;
  }
  if (t->buf[1] & 0x80) hl += 4;
  if (t->have < hl + len) return 0;
  size_t look = len < 8192 ? len : 8192;
  *text = (t->buf[0] & 0x0f) == 1;
  *hit = *text && marker && memmem(t->buf + hl, look, marker, strlen(marker)) != NULL;
  memmove(t->buf, t->buf + hl + len, t->have - hl - len);
  t->have -= hl + len;
  return 1;
}

/* Counts the text frames that arrive within ms (the rest of a save's pushes). */
static int countFrames(Target *t, int ms) {
  double deadline = nowMs() + ms;
  int frames = 0, text, hit;
  for (;;) {
    while (takeFrame(t, NULL, &text, &hit)) frames += text;
    double left = deadline - nowMs();
    if (left <= 0 || readMore(t, (int)left + 1) < 0) return frames;
  }
}

/* Waits until a text frame holding marker in its first 8 KiB has been read whole.
 * Returns its time, or -1 after ms; *first gets the time the first whole frame arrived and
 * *frames the text frames read. */
static double waitMarked(Target *t, const char *marker, int ms, double *first, int *frames) {
  double deadline = nowMs() + ms;
  *first = -1;
  *frames = 0;
  for (;;) {
    int text, hit;
    while (takeFrame(t, marker, &text, &hit)) {
      double at = nowMs();
      if (*first < 0) *first = at;
      *frames += text;
      if (hit) return at;
    }
    double left = deadline - nowMs();
    if (left <= 0) return -1;
    if (readMore(t, (int)left + 1) < 0) return -1;
  }
}

int main(int argc, char **argv) {
  if (argc < 7 || (argc - 3) % 4 != 0) {
    fprintf(stderr, "usage: %s SAVES BASE PORT TARGET FILE inplace|rename [...]\n", argv[0]);
    return 2;
  }
  int saves = atoi(argv[1]);
  FILE *f = fopen(argv[2], "rb");
  if (!f) die("base");
  fseek(f, 0, SEEK_END);
  long baseLen = ftell(f);
  fseek(f, 0, SEEK_SET);
  char *text = malloc((size_t)baseLen + 64);
  char *base = text + 64;
  if (fread(base, 1, (size_t)baseLen, f) != (size_t)baseLen) die("read base");
  fclose(f);
  Target ts[kMaxTargets] = {0};
  int n = (argc - 3) / 4;
  if (n > kMaxTargets) n = kMaxTargets;
  for (int i = 0; i < n; i++) {
    ts[i].file = argv[5 + 4 * i];
    ts[i].rename = strcmp(argv[6 + 4 * i], "rename") == 0;
    if (connectTo(&ts[i], atoi(argv[3 + 4 * i]), argv[4 + 4 * i]) != 0) {
      fprintf(stderr, "target %d: no 101\n", i);
      return 1;
    }
  }
  usleep(300000); /* let the watches be set up */
  srand((unsigned)getpid());
  for (int s = 0; s < saves; s++) {
    for (int k = 0; k < n; k++) {
      int i = s % 2 ? n - 1 - k : k;
      char marker[32];
      snprintf(marker, sizeof marker, "MK%dx%06x", s, rand() & 0xffffff);
      char head[64];
      int hn = snprintf(head, sizeof head, "Marker: %s\n\n", marker);
      char *start = base - hn;
      memcpy(start, head, (size_t)hn);
      double first;
      int frames;
      double t0 = nowMs();
      saveFile(&ts[i], start, (size_t)hn + (size_t)baseLen);
      double t1 = waitMarked(&ts[i], marker, 3000, &first, &frames);
      /* the pause before the next save, spent counting what else this save brings */
      frames += countFrames(&ts[i], 40 + rand() % 30);
      if (t1 < 0)
        printf("%d -1 -1 %d\n", i, frames);
      else
        printf("%d %.4f %.4f %d\n", i, t1 - t0, first - t0, frames);
      fflush(stdout);
    }
  }
  return 0;
}
