// A file system that stops answering, as a hung NFS server or sshfs link
// does: one file, "held", which a test opens; once anything looks up
// "stall", every later look at "held" waits for good (until the file system
// is torn down). Run in the foreground, single-threaded:
//
//     stallfs MOUNTPOINT -f -s
//
// It prints "ready" on standard output once it serves requests.

#define FUSE_USE_VERSION 31

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fuse.h>
#include <sys/stat.h>
#include <unistd.h>

static bool stalled = false;

static void *start(fuse_conn_info *conn, fuse_config *cfg)
{
    (void)conn;
    // Nothing cached: every look reaches us.
    cfg->attr_timeout = 0;
    cfg->entry_timeout = 0;
    cfg->negative_timeout = 0;
    printf("ready\n");
    fflush(stdout);
    return nullptr;
}

static int getattr(const char *path, struct stat *st, fuse_file_info *fi)
{
    (void)fi;
    memset(st, 0, sizeof *st);
    if (strcmp(path, "/") == 0) {
        st->st_mode = S_IFDIR | 0755;
        st->st_nlink = 2;
        return 0;
    }
    if (strcmp(path, "/stall") == 0) {
        stalled = true;
        return -ENOENT;
    }
    if (strcmp(path, "/held") != 0)
        return -ENOENT;
    while (stalled)
        pause(); // the server has gone away
    st->st_mode = S_IFREG | 0644;
    st->st_nlink = 1;
    return 0;
}

static int open_(const char *path, fuse_file_info *fi)
{
    (void)fi;
    return strcmp(path, "/held") == 0 ? 0 : -ENOENT;
}

static const fuse_operations operations = [] {
    fuse_operations o {};
    o.getattr = getattr;
    o.open = open_;
    o.init = start;
    return o;
}();

int main(int argc, char *argv[]) { return fuse_main(argc, argv, &operations, nullptr); }
