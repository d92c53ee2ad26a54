/* Preloaded into a test's process (LD_PRELOAD): a system where no thread can be had. Every
 * pthread_create fails with EAGAIN, as it does when a process is out of threads, and appends
 * a byte to the file named by GEMIMG_REFUSED_THREADS (where set), so that the test can count
 * the threads refused and know the code under test asked for one. */
#include <errno.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>

int pthread_create(pthread_t* thread, const pthread_attr_t* attributes, void* (*start)(void*),
                   void* argument) {
  (void)thread;
  (void)attributes;
  (void)start;
  (void)argument;
  const char* count = getenv("GEMIMG_REFUSED_THREADS");
  FILE* file = count != NULL ? fopen(count, "ab") : NULL;
  if (file != NULL) {
    fputc('x', file);
    fclose(file);
  }
  return EAGAIN;
}
