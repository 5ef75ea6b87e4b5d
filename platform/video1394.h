/*
 * The Linux video1394 transmit interface, declared as the kernel's video1394
 * driver defines its user ABI (drivers/ieee1394/video1394.h, removed from the
 * kernel in 2.6.37 together with the rest of the old ieee1394 stack).
 *
 * The interface knows two numberings of its requests: the older one, plain
 * numbers 0 to 8 in the order of the enum below, and the later one, encoded
 * with _IOW/_IOWR on the type character '#'. A program that talks to the
 * driver first tries the plain number and falls back to the encoded one.
 */
#ifndef VELMORA_PLATFORM_VIDEO1394_H
#define VELMORA_PLATFORM_VIDEO1394_H

#include <stddef.h>
#include <sys/ioctl.h>
#include <sys/time.h>

#ifdef __cplusplus
extern "C" {
#endif

#define VIDEO1394_DEVICE_NAME "/dev/video1394"

/* Request numbers of the older form, passed to ioctl as they are. */
enum {
    VIDEO1394_LISTEN_CHANNEL = 0,
    VIDEO1394_UNLISTEN_CHANNEL = 1,
    VIDEO1394_LISTEN_QUEUE_BUFFER = 2,
    VIDEO1394_LISTEN_WAIT_BUFFER = 3,
    VIDEO1394_TALK_CHANNEL = 4,
    VIDEO1394_UNTALK_CHANNEL = 5,
    VIDEO1394_TALK_QUEUE_BUFFER = 6,
    VIDEO1394_TALK_WAIT_BUFFER = 7,
    VIDEO1394_LISTEN_POLL_BUFFER = 8
};

/* Flags of video1394_mmap. */
#define VIDEO1394_SYNC_FRAMES 0x00000001
#define VIDEO1394_INCLUDE_ISO_HEADERS 0x00000002
#define VIDEO1394_VARIABLE_PACKET_SIZE 0x00000004

/* Set-up record of the talk and listen requests; the untalk request reads
 * only its first field, the channel. */
struct video1394_mmap {
    int channel; /* -1 lets the driver pick a free channel */
    unsigned int sync_tag;
    unsigned int nb_buffers;
    unsigned int buf_size;
    unsigned int packet_size; /* size of one packet slot in a buffer */
    unsigned int fps;
    unsigned int syt_offset;
    unsigned int flags;
};

/* Queue record of a transmit buffer with VIDEO1394_VARIABLE_PACKET_SIZE:
 * packet_sizes lists the length of each packet of the buffer, ended by 0.
 * The driver copies the list while queueing. */
struct video1394_queue_variable {
    unsigned int channel;
    unsigned int buffer;
    unsigned int *packet_sizes;
};

/* Wait record; the driver fills filltime on the listen side only. */
struct video1394_wait {
    unsigned int channel;
    unsigned int buffer;
    struct timeval filltime;
};

/* Request numbers of the later, encoded form. The queue request was
 * declared with size_t as its argument type; the driver reads a
 * video1394_queue_variable all the same. */
#define VIDEO1394_IOC_LISTEN_CHANNEL _IOWR('#', 0x10, struct video1394_mmap)
#define VIDEO1394_IOC_UNLISTEN_CHANNEL _IOW('#', 0x11, int)
#define VIDEO1394_IOC_LISTEN_QUEUE_BUFFER _IOW('#', 0x12, struct video1394_wait)
#define VIDEO1394_IOC_LISTEN_WAIT_BUFFER _IOWR('#', 0x13, struct video1394_wait)
#define VIDEO1394_IOC_TALK_CHANNEL _IOWR('#', 0x14, struct video1394_mmap)
#define VIDEO1394_IOC_UNTALK_CHANNEL _IOW('#', 0x15, int)
#define VIDEO1394_IOC_TALK_QUEUE_BUFFER _IOW('#', 0x16, size_t)
#define VIDEO1394_IOC_TALK_WAIT_BUFFER _IOW('#', 0x17, struct video1394_wait)
#define VIDEO1394_IOC_LISTEN_POLL_BUFFER _IOWR('#', 0x18, struct video1394_wait)

#ifdef __cplusplus
}
#endif

#endif
