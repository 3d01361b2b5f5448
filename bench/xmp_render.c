/* The yardstick for whole-process timing of `brimvale-xm render`: libxmp
 * rendering a module once through as an 8-bit unsigned mono WAV at the
 * card's rate, nearest interpolation, no effects, as the tool does. With
 * BYTES it renders that many samples, going round the song as often as it
 * takes, so that both render the same length of sound.
 *   xmp_render FILE OUT.wav [RATE [BYTES]] */
#include <stdio.h>
#include <stdlib.h>
#include <xmp.h>

static void u32(unsigned char* p, unsigned v) { p[0] = v; p[1] = v >> 8; p[2] = v >> 16; p[3] = v >> 24; }

int main(int argc, char** argv) {
    if (argc < 3) return fprintf(stderr, "usage: xmp_render FILE OUT.wav [RATE [BYTES]]\n"), 2;
    const int rate = argc > 3 ? atoi(argv[3]) : 21277;
    const unsigned long wanted = argc > 4 ? strtoul(argv[4], NULL, 10) : 0;
    xmp_context c = xmp_create_context();
    if (xmp_load_module(c, argv[1]) != 0) return fprintf(stderr, "xmp_render: cannot load %s\n", argv[1]), 1;
    FILE* out = fopen(argv[2], "wb");
    if (out == NULL) return perror(argv[2]), 1;
    unsigned char h[44] = "RIFF\0\0\0\0WAVEfmt \20\0\0\0\1\0\1\0\0\0\0\0\0\0\0\0\1\0\10\0data";
    u32(h + 24, rate);
    u32(h + 28, rate);
    fwrite(h, 1, 44, out);
    xmp_start_player(c, rate, XMP_FORMAT_8BIT | XMP_FORMAT_UNSIGNED | XMP_FORMAT_MONO);
    xmp_set_player(c, XMP_PLAYER_INTERP, XMP_INTERP_NEAREST);
    xmp_set_player(c, XMP_PLAYER_DSP, 0);
    struct xmp_frame_info fi;
    unsigned size = 0;
    while (xmp_play_frame(c) == 0) {
        xmp_get_frame_info(c, &fi);
        if (wanted == 0 && fi.loop_count > 0) break;
        unsigned n = fi.buffer_size;
        if (wanted != 0 && size + n > wanted) n = wanted - size;
        size += fwrite(fi.buffer, 1, n, out);
        if (wanted != 0 && size == wanted) break;
    }
    if (size & 1) fputc(0, out);
    u32(h + 4, 36 + size + (size & 1));
    u32(h + 40, size);
    fseek(out, 0, SEEK_SET);
    fwrite(h, 1, 44, out);
    xmp_end_player(c);
    xmp_release_module(c);
    xmp_free_context(c);
    return fclose(out) != 0;
}
