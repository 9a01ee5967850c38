/* The least a program can do to unpack a zip archive with libarchive, as the peer of ExtractArchive in
 * bench/archive_bench.sh: the same seekable zip reader and chunk size, each entry's data copied straight to its
 * file with write(), folders made with mkdir. No checks of names, no messages. Usage:
 *     archive_minimal_driver <archive.zip> <folder>
 */
#include <archive.h>
#include <archive_entry.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

enum { chunk_size = 256 * 1024 };

static void make_folders(char* path) {
    for (char* p = path + 1; *p; ++p) {
        if (*p != '/') continue;
        *p = 0;
        mkdir(path, 0755);
        *p = '/';
    }
}

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: %s <archive.zip> <folder>\n", argv[0]);
        return 2;
    }
    static char chunk[chunk_size];
    struct archive* reader = archive_read_new();
    archive_read_support_format_zip_seekable(reader);
    if (archive_read_open_filename(reader, argv[1], chunk_size) != ARCHIVE_OK) {
        fprintf(stderr, "%s\n", archive_error_string(reader));
        return 1;
    }
    struct archive_entry* entry;
    int status;
    while ((status = archive_read_next_header(reader, &entry)) == ARCHIVE_OK) {
        char path[4096];
        snprintf(path, sizeof path, "%s/%s", argv[2], archive_entry_pathname(entry));
        make_folders(path);
        if (archive_entry_filetype(entry) == AE_IFDIR) {
            mkdir(path, 0755);
            continue;
        }
        int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0) {
            perror(path);
            return 1;
        }
        la_ssize_t read;
        while ((read = archive_read_data(reader, chunk, chunk_size)) > 0)
            if (write(fd, chunk, (size_t)read) != read) {
                perror(path);
                return 1;
            }
        close(fd);
        if (read < 0) {
            fprintf(stderr, "%s\n", archive_error_string(reader));
            return 1;
        }
    }
    if (status != ARCHIVE_EOF) {
        fprintf(stderr, "%s\n", archive_error_string(reader));
        return 1;
    }
    archive_read_free(reader);
    return 0;
}
