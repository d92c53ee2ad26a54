/* Preloaded into a test's process (LD_PRELOAD): a system where no thread, nor a stack for one,
 * can be had. Every pthread_create fails with EAGAIN, as it does when a process is out of
 * threads, and so does every mmap of a stack (MAP_STACK, which the gdk-pixbuf loader asks for
 * its decoder's stack) with ENOMEM; each refusal appends a byte to the file named by
 * GEMIMG_REFUSED_THREADS (where set), so that the test can count them and know the code under
 * test asked. */
#define _DEFAULT_SOURCE
#include <errno.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

static void count_refusal(void) {
  const char* count = getenv("GEMIMG_REFUSED_THREADS");
  FILE* file = count != NULL ? fopen(count, "ab") : NULL;
  if (file != NULL) {
    fputc('x', file);
    fclose(file);
  }
}

int pthread_create(pthread_t* thread, const pthread_attr_t* attributes, void* (*start)(void*),
                   void* argument) {
  (void)thread;
  (void)attributes;
  (void)start;
  (void)argument;
  count_refusal();
  return EAGAIN;
}

void* mmap(void* address, size_t length, int protection, int flags, int fd, off_t offset) {
  if (flags & MAP_STACK) {
    count_refusal();
    errno = ENOMEM;
    return MAP_FAILED;
  }
  return (void*)syscall(SYS_mmap, address, length, protection, flags, fd, offset);
}
