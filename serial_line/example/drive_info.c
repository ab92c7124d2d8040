/* drive-info [port] [baud] [slave]: shows what drive answers on a port, through the Modbus
 * master of libvortanmb32. Port 1 by default (map it in ports.conf, or point VORTANMB32_COM1
 * at the line), 9600 bit/s, even parity, slave 1. Exit code 0 when every register was read,
 * else 1. */
#include "vortanmb32.h"

#include <stdio.h>
#include <stdlib.h>

static int parseArgument(int argc, char** argv, int index, long fallback, long* value) {
    char* end = NULL;
    if (index >= argc) {
        *value = fallback;
        return 1;
    }
    *value = strtol(argv[index], &end, 0);
    return end != argv[index] && *end == '\0';
}

static int readRegisters(int32_t channel, int32_t slave, int32_t reg, int32_t count,
                         uint16_t* values) {
    const int32_t result = MODBUS_READ(channel, slave, reg, count, values, NULL);
    if (result == VORTANMB32_OK)
        return 1;
    if (result > 0)
        fprintf(stderr, "register %d: exception %d, %s\n", (int)reg, (int)result,
                MODBUS_STRERROR(result));
    else
        fprintf(stderr, "register %d: %s\n", (int)reg, MODBUS_STRERROR(result));
    return 0;
}

int main(int argc, char** argv) {
    long port = 0;
    long baud = 0;
    long slave = 0;
    if (argc > 4 || !parseArgument(argc, argv, 1, 1, &port) ||
        !parseArgument(argc, argv, 2, 9600, &baud) || !parseArgument(argc, argv, 3, 1, &slave) ||
        baud <= 0) {
        fprintf(stderr, "usage: drive-info [port] [baud] [slave]\n");
        return 1;
    }

    /* About half a second for the drive to start its answer, whatever the speed. */
    const int32_t channel = MODBUS_OPEN((int32_t)port, (int32_t)baud, 2, (int32_t)(baud / 20));
    if (channel < 0) {
        fprintf(stderr, "cannot open port %ld at %ld bit/s\n", port, baud);
        return 1;
    }

    uint16_t identity = 0;
    uint16_t rating[2] = {0, 0};   /* 40230 volts, 40231 amperes in tenths */
    uint16_t versions[2] = {0, 0}; /* 40140 system code, 40141 hardware, in tenths */
    uint16_t programs = 0;
    const int ok = readRegisters(channel, (int32_t)slave, 40613, 1, &identity) &&
                   readRegisters(channel, (int32_t)slave, 40230, 2, rating) &&
                   readRegisters(channel, (int32_t)slave, 40140, 2, versions) &&
                   readRegisters(channel, (int32_t)slave, 40152, 1, &programs);
    MODBUS_CLOSE(channel);
    if (!ok)
        return 1;

    printf("identity        0x%04X (drive type %u)\n", identity, identity >> 8);
    printf("rating          %u.%u A, %u V\n", rating[1] / 10, rating[1] % 10, rating[0]);
    printf("system code     %u.%u\n", versions[0] / 10, versions[0] % 10);
    printf("hardware        %u.%u\n", versions[1] / 10, versions[1] % 10);
    printf("programs        %d loaded\n", (int)programs - 1);
    return 0;
}
