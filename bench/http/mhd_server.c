/* The libmicrohttpd peer of the HTTP benchmark: a thread-pool server that answers
 * /hello with the same 12-byte text as qvhttpd and serves the files of a folder.
 *   qv_bench_mhd PORT ROOT THREADS */
#include <microhttpd.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

/* Set once in main before the daemon starts and only read afterwards, so the pool threads share it
   without a lock. */
static const char* gRoot;

static enum MHD_Result Answer(void* cls, struct MHD_Connection* c, const char* url, const char* method,
                              const char* version, const char* data, size_t* size, void** state) {
  (void)cls; (void)version; (void)data; (void)size; (void)state;
  struct MHD_Response* r;
  enum MHD_Result ret;
  /* MHD_NO queues no answer and makes libmicrohttpd close the connection, so a HEAD or POST
     request gets no status at all. */
  if (strcmp(method, "GET") != 0) return MHD_NO;
  if (strcmp(url, "/hello") == 0) {
    static const char text[] = "Hello world!";
    /* sizeof counts the terminating zero, so 13 - 1 = 12 bytes are sent. The static array outlives
       the response, which is why MHD_RESPMEM_PERSISTENT can do without a copy. */
    r = MHD_create_response_from_buffer(sizeof text - 1, (void*)text, MHD_RESPMEM_PERSISTENT);
    MHD_add_response_header(r, "Content-Type", "text/plain");
    ret = MHD_queue_response(c, MHD_HTTP_OK, r);
    /* Queueing took a reference of its own, so this drops only ours; the data stays valid until
       the answer has been sent. */
    MHD_destroy_response(r);
    return ret;
  }
  if (strstr(url, "..") == NULL) {
    char path[4096];
    snprintf(path, sizeof path, "%s%s", gRoot, url);
    int fd = open(path, O_RDONLY);
    struct stat st;
    /* A folder also opens with O_RDONLY, so the S_ISREG test is what sends it on to the 404 below. */
    if (fd >= 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
      /* The response takes over the descriptor and closes it when it is destroyed, so this path
         must not close it as well. */
      r = MHD_create_response_from_fd((uint64_t)st.st_size, fd);
      MHD_add_response_header(r, "Content-Type", "application/octet-stream");
      ret = MHD_queue_response(c, MHD_HTTP_OK, r);
      MHD_destroy_response(r);
      return ret;
    }
    if (fd >= 0) close(fd);
  }
  static const char nf[] = "Not found";
  r = MHD_create_response_from_buffer(sizeof nf - 1, (void*)nf, MHD_RESPMEM_PERSISTENT);
  ret = MHD_queue_response(c, MHD_HTTP_NOT_FOUND, r);
  MHD_destroy_response(r);
  return ret;
}

int main(int argc, char** argv) {
  if (argc < 4) {
    fprintf(stderr, "usage: qv_bench_mhd PORT ROOT THREADS\n");
    return 2;
  }
  gRoot = argv[2];
  struct sockaddr_in addr;
  memset(&addr, 0, sizeof addr);
  addr.sin_family = AF_INET;
  addr.sin_port = htons((unsigned short)atoi(argv[1]));
  addr.sin_addr.s_addr = htonl(0x7F000001);
  /* The port argument 0 has no effect here, because MHD_OPTION_SOCK_ADDR supplies both address and
     port. */
  struct MHD_Daemon* d = MHD_start_daemon(MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_EPOLL, 0, NULL, NULL, &Answer, NULL,
                                          MHD_OPTION_THREAD_POOL_SIZE, (unsigned)atoi(argv[3]),
                                          MHD_OPTION_SOCK_ADDR, &addr, MHD_OPTION_CONNECTION_LIMIT, 10000u,
                                          MHD_OPTION_END);
  if (!d) {
    fprintf(stderr, "qv_bench_mhd: cannot start\n");
    return 1;
  }
  sigset_t s;
  sigemptyset(&s);
  sigaddset(&s, SIGINT);
  sigaddset(&s, SIGTERM);
  sigprocmask(SIG_BLOCK, &s, NULL);
  int sig;
  sigwait(&s, &sig);
  MHD_stop_daemon(d);
  return 0;
}
