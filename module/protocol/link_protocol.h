// Messages between Ortelix.dll and VirtualModule.exe over the local named pipe.
//
// Every exchange is one request followed by one reply, each a single pipe message of a fixed
// size. Both ends check a message before using it: its length as received, the magic of its
// direction, the version, the size it claims and its kind. A reply also echoes the request's
// kind and sequence number, so a late or foreign reply is never taken for the current one.
// The two ends run on the same machine, though not always with the same bitness: fields are
// native (little-endian) and fixed-width, and the structs hold no padding.
//
// Mailbox. The pipe carries every kind of request. A pipe round trip under Wine costs several
// hundred microseconds, though, so the reply to a successful Open that asks for one
// (LINK_OPEN_WANTS_MAILBOX) also hands the client a mailbox: a shared LinkMailbox and two auto-reset events, unnamed, duplicated into the client's
// process and known to no one else. The client puts a request into the mailbox and then stores
// its sequence number in `posted`; the program answers into `reply` and then stores the same
// number in `answered`. Each side watches the other's word for a short while and otherwise
// sleeps on its event, which the other side signals only when the sleeper's flag says so (both
// sides store their own word before loading the other's, so no wake-up is lost). A burst of
// calls, such as one channel operation, thus costs microseconds per call after the first. The
// same checks apply as on the pipe; the program copies a request out before it checks it. Open
// and Close always travel over the pipe: the pipe connection is what holds the module, and the
// mailbox goes when it does.
#pragma once

#include "module_channel_state.h"
#include "module_map.h"

#include <atomic>
#include <cstddef>
#include <cstdint>

constexpr wchar_t LINK_PIPE_NAME[] = L"\\\\.\\pipe\\Tavolin.VirtualModule.1";
// Held by the running program: the pipe name belongs to whoever holds it.
constexpr wchar_t LINK_MUTEX_NAME[] = L"Local\\Tavolin.VirtualModule.1";

constexpr uint32_t LINK_REQUEST_MAGIC = 0x51524D56;  // "VMRQ"
constexpr uint32_t LINK_REPLY_MAGIC = 0x50524D56;    // "VMRP"
constexpr uint16_t LINK_VERSION = 1;

constexpr int32_t LINK_MAX_DATA = 256;  // bytes of one PortBWrite request: more than
                                        // all of the module's writable memory
constexpr int32_t LINK_CHANNELS = CHANNEL_COUNT;
constexpr int32_t LINK_BUFFER_BYTES = int32_t(SAMPLE_BUFFER_SIZE);  // a channel's sample buffer

enum class LinkKind : uint16_t {
    Open = 1,
    Initialize,
    Close,
    DASetCycle,
    PortBWrite,
    DASetParm,
    DAStart,
    DAStop,
    PortWrite8,
    QueryState,  // reads both channels; needs no open handle
};
constexpr uint16_t LINK_KIND_FIRST = uint16_t(LinkKind::Open);
constexpr uint16_t LINK_KIND_LAST = uint16_t(LinkKind::QueryState);

struct LinkHeader {
    uint32_t magic;
    uint16_t version;
    uint16_t kind;      // LinkKind
    uint32_t size;      // bytes of the whole message
    uint32_t sequence;  // chosen by the client, echoed by the reply
};

// One request; each kind uses the fields named beside them and leaves the others 0.
struct LinkRequest {
    LinkHeader header;
    uint32_t handle;         // all but Open and QueryState
    int32_t channel;         // DASetCycle, DASetParm
    uint32_t address;        // PortBWrite, DASetParm, PortWrite8
    int32_t length;          // PortBWrite (as passed; data holds up to LINK_MAX_DATA bytes), DASetParm
    int32_t width;           // PortBWrite
    int32_t flags;           // PortBWrite; Open: LINK_OPEN_WANTS_MAILBOX or 0
    int32_t step;            // DASetParm
    int32_t clockSelect;     // DASetCycle
    uint32_t countMinusOne;  // DASetCycle, 16 bits
    uint32_t mask;           // DAStart, DAStop, 8 bits
    uint32_t value;          // PortWrite8, 8 bits; Open: the reserved argument
    uint32_t hasData;        // PortBWrite: 1 when the caller gave a data pointer, else 0
    uint8_t data[LINK_MAX_DATA];
};

// An Open asking for a mailbox: the client will take the handles the reply names, and close them.
constexpr int32_t LINK_OPEN_WANTS_MAILBOX = 1;

// A channel as the module holds it, for the state query: the fields of vmod::ModuleChannelState
// (the rates follow from the timer fields) in fixed width, and the channel's sample buffer.
struct LinkChannelState {
    uint8_t running;
    uint8_t timerSet;     // a sample timer was set since the program started
    uint8_t parmSet;      // playback parameters were set since the program started
    uint8_t level;        // D/A output, 0..255
    uint8_t clockSelect;  // 0..3
    uint8_t reserved[3];
    int32_t count;     // timer periods per sample, 1..65,536; 0 while the timer is not set
    uint32_t address;  // playback parameters
    int32_t length;
    int32_t step;
    uint8_t buffer[LINK_BUFFER_BYTES];  // the channel's sample buffer in module memory
};

struct LinkReply {
    LinkHeader header;
    int32_t status;   // 0: done; otherwise the module's failure status
    uint32_t handle;  // Open: the new handle, 0 when refused
    // Open: handles valid in the client's process (their low 32 bits), all 0 for no mailbox;
    // offered only to an Open with LINK_OPEN_WANTS_MAILBOX that got a handle.
    uint32_t mailbox;                          // section holding one LinkMailbox
    uint32_t mailboxRequestReady;              // event the client signals
    uint32_t mailboxReplyReady;                // event the program signals
    LinkChannelState channels[LINK_CHANNELS];  // QueryState
};

// Lives in memory shared by two processes; zero-filled when created. The words are lock-free
// atomics, which work across processes.
struct LinkMailbox {
    std::atomic<uint32_t> posted;         // sequence of the latest request put in
    std::atomic<uint32_t> answered;       // sequence of the latest reply put in
    std::atomic<uint32_t> programAsleep;  // 1 while the program waits on requestReady
    std::atomic<uint32_t> clientAsleep;   // 1 while the client waits on replyReady
    LinkRequest request;
    LinkReply reply;
};
static_assert(std::atomic<uint32_t>::is_always_lock_free, "mailbox words must be lock-free");

static_assert(sizeof(LinkHeader) == 16, "LinkHeader must have no padding");
static_assert(sizeof(LinkRequest) == 16 + 12 * 4 + LINK_MAX_DATA, "LinkRequest must have no padding");
static_assert(sizeof(LinkChannelState) == 24 + LINK_BUFFER_BYTES, "LinkChannelState must have no padding");
static_assert(sizeof(LinkReply) == 36 + LINK_CHANNELS * sizeof(LinkChannelState), "LinkReply must have no padding");

// One layout in 32-bit and 64-bit builds, so that either bitness of Ortelix.dll works with either
// bitness of the program: fixed-width fields only, at these offsets.
static_assert(offsetof(LinkHeader, version) == 4 && offsetof(LinkHeader, kind) == 6 && offsetof(LinkHeader, size) == 8 &&
                  offsetof(LinkHeader, sequence) == 12,
              "LinkHeader layout");
static_assert(offsetof(LinkRequest, handle) == 16 && offsetof(LinkRequest, channel) == 20 &&
                  offsetof(LinkRequest, address) == 24 && offsetof(LinkRequest, length) == 28 &&
                  offsetof(LinkRequest, width) == 32 && offsetof(LinkRequest, flags) == 36 &&
                  offsetof(LinkRequest, step) == 40 && offsetof(LinkRequest, clockSelect) == 44 &&
                  offsetof(LinkRequest, countMinusOne) == 48 && offsetof(LinkRequest, mask) == 52 &&
                  offsetof(LinkRequest, value) == 56 && offsetof(LinkRequest, hasData) == 60 &&
                  offsetof(LinkRequest, data) == 64 && sizeof(LinkRequest) == 320 && alignof(LinkRequest) == 4,
              "LinkRequest layout");
static_assert(offsetof(LinkChannelState, clockSelect) == 4 && offsetof(LinkChannelState, count) == 8 &&
                  offsetof(LinkChannelState, address) == 12 && offsetof(LinkChannelState, length) == 16 &&
                  offsetof(LinkChannelState, step) == 20 && offsetof(LinkChannelState, buffer) == 24 &&
                  sizeof(LinkChannelState) == 124 && alignof(LinkChannelState) == 4,
              "LinkChannelState layout");
static_assert(offsetof(LinkReply, status) == 16 && offsetof(LinkReply, handle) == 20 &&
                  offsetof(LinkReply, mailbox) == 24 && offsetof(LinkReply, mailboxRequestReady) == 28 &&
                  offsetof(LinkReply, mailboxReplyReady) == 32 && offsetof(LinkReply, channels) == 36 &&
                  sizeof(LinkReply) == 284 && alignof(LinkReply) == 4,
              "LinkReply layout");
static_assert(sizeof(std::atomic<uint32_t>) == 4 && alignof(std::atomic<uint32_t>) == 4, "mailbox word layout");
static_assert(offsetof(LinkMailbox, answered) == 4 && offsetof(LinkMailbox, programAsleep) == 8 &&
                  offsetof(LinkMailbox, clientAsleep) == 12 && offsetof(LinkMailbox, request) == 16 &&
                  offsetof(LinkMailbox, reply) == 336 && sizeof(LinkMailbox) == 620 && alignof(LinkMailbox) == 4,
              "LinkMailbox layout");

// A channel's settings as the state query carries them; the buffer is left 0 for the caller.
LinkChannelState ToLinkChannelState(const vmod::ModuleChannelState& settings);
// The settings a received channel record carries, its rates worked out from its timer fields.
vmod::ModuleChannelState FromLinkChannelState(const LinkChannelState& record);

// What is wrong with a received message, if anything.
enum class LinkCheck {
    Ok,
    WrongLength,  // the message as received is shorter or longer than the struct
    BadMagic,
    BadVersion,
    BadSize,  // the size field disagrees with the struct
    BadKind,
    Mismatch,  // a reply to some other request (kind or sequence)
};

// A request of the given kind with its header filled in and every other field 0.
LinkRequest MakeRequest(LinkKind kind, uint32_t sequence);
// The reply header answering a request; status 0, every other field 0.
LinkReply MakeReply(const LinkHeader& request);
// A reply to a message that could not be read at all: kind 0, sequence 0.
LinkReply MakeErrorReply(int32_t status);
// The refusal of a received message that failed its checks: it echoes the kind and sequence of
// whatever header the bytes begin with, when they begin with a request's magic, so a client can
// match the refusal to its request; otherwise kind 0, sequence 0.
LinkReply MakeRefusal(const void* bytes, size_t received, int32_t status);

// Checks received bytes as a request and copies them into out only when they are one.
LinkCheck ReadRequest(const void* bytes, size_t received, LinkRequest& out);
// Checks received bytes as the reply to the request with this header; copies into out when it is.
LinkCheck ReadReply(const void* bytes, size_t received, const LinkHeader& request, LinkReply& out);
