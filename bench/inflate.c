/* Inflates payloads for bench/tools-install.sh: for every path read from standard input (one a
 * line), SRC/<path>.gzi (4 bytes of length, then one zlib stream) becomes DST/<path>, streaming.
 * One process for all files: a process per file (e.g. tail | pigz -dz) costs more in starts than
 * in inflating on a busy machine, which would flatter the launcher.
 *   inflate SRC DST < PATHS */
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <zlib.h>

enum { kChunk = 1 << 18 };

static int make_parents(char *path)
{
    for (char *p = path + 1; *p; ++p) {
        if (*p != '/')
            continue;
        *p = '\0';
        const int failed = mkdir(path, 0755) != 0 && errno != EEXIST;
        *p = '/';
        if (failed)
            return -1;
    }
    return 0;
}

static int inflate_file(const char *source, char *target)
{
    static unsigned char in[kChunk], out[kChunk];
    FILE *input = fopen(source, "rb");
    if (!input || fread(in, 1, 4, input) != 4) {
        fprintf(stderr, "inflate: cannot read %s\n", source);
        return -1;
    }
    if (make_parents(target) != 0) {
        fprintf(stderr, "inflate: cannot make the folder of %s\n", target);
        return -1;
    }
    FILE *output = fopen(target, "wb");
    if (!output) {
        fprintf(stderr, "inflate: cannot write %s\n", target);
        return -1;
    }
    z_stream stream;
    memset(&stream, 0, sizeof stream);
    int status = inflateInit(&stream);
    while (status == Z_OK) {
        stream.avail_in = (uInt)fread(in, 1, kChunk, input);
        if (stream.avail_in == 0)
            break;
        stream.next_in = in;
        do {
            stream.avail_out = kChunk;
            stream.next_out = out;
            status = inflate(&stream, Z_NO_FLUSH);
            if (status != Z_OK && status != Z_STREAM_END)
                break;
            fwrite(out, 1, kChunk - stream.avail_out, output);
        } while (stream.avail_out == 0);
    }
    inflateEnd(&stream);
    fclose(input);
    if (fclose(output) != 0 || status != Z_STREAM_END) {
        fprintf(stderr, "inflate: %s is not a whole zlib stream\n", source);
        return -1;
    }
    return 0;
}

int main(int argc, char **argv)
{
    if (argc != 3) {
        fprintf(stderr, "usage: inflate SRC DST < PATHS\n");
        return 2;
    }
    char line[4096], source[8192], target[8192];
    while (fgets(line, sizeof line, stdin)) {
        line[strcspn(line, "\n")] = '\0';
        if (!*line)
            continue;
        snprintf(source, sizeof source, "%s/%s.gzi", argv[1], line);
        snprintf(target, sizeof target, "%s/%s", argv[2], line);
        if (inflate_file(source, target) != 0)
            return 1;
    }
    return 0;
}
