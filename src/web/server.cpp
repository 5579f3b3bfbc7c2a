// The HTTP transport: libmicrohttpd with one thread per connection, bounded in connections
// (in all and per address), in idle time, in the time a request's headers and a body's
// progress may take (a watchdog of our own, beside the library's idle timeout, since a
// client that sends a byte now and then is never idle), in header and form sizes. Requests become a
// Request record for handler.h; uploads stream, part by part, into a temporary file made
// exclusively beside their final name beneath the data directory, and are renamed into
// place only when whole and of the kind their name says. Nothing here logs.
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <memory>
#include <microhttpd.h>
#include <mutex>
#include <netinet/in.h>
#include <new>
#include <thread>

#include "platform/account.h"
#include "platform/dirfd.h"
#include "platform/files.h"
#include "platform/memory.h"
#include "platform/resolve.h"
#include "platform/runner.h"
#include "text/buffer.h"
#include "web/handler.h"

namespace web {

// Turns microhttpd's callbacks into Request and Response records and back. on_request runs several
// times for one request: the first call makes a Call and lets begin check headers, access and
// room, later ones feed the body through the post processor to on_post, and the last one answers.
// Form fields gather in the Request for handle, while a file of an upload goes through part_start,
// part_write and part_finish. on_completed frees the Call however the request ended. Connection
// threads read g_limits without a lock, so web_start sets it before it starts the daemon.
WebLimits g_limits;

namespace {

constexpr size_t POST_BUFFER = 256 * 1024;
constexpr size_t THREAD_STACK = 512 * 1024;
// What the content check looks at: a HEIF file may name its kind only among its compatible
// brands, the second of them at bytes 20 to 23.
constexpr size_t HEAD_BYTES = 24;
// An upload arrives in pieces of a connection's small buffer; gathered into writes of this
// size, it costs the disk's pace instead of a call per piece. One per file being uploaded.
constexpr size_t WRITE_BUFFER = 1 << 20;

// Connections beyond limits.connections that the library still accepts, so that a newcomer
// can take the place of one that trickles. A connection that was ended keeps its place
// until its thread has closed it, which on a loaded machine can take a while: as many
// spare places as tracked ones, so that a whole crowd of ended ones still leaves room.
constexpr unsigned SPARE_CONNECTIONS = 64;
constexpr auto WATCH_EVERY = std::chrono::milliseconds(250);

// Guards g_daemon in web_start and web_stop. web_stop holds it while it waits for the connection
// threads, so code running inside a request must not take it.
std::mutex g_daemon_lock;
MHD_Daemon* g_daemon = nullptr;
std::atomic<int> g_port{
    0}; // read without the lock: a request asks for it while a stop waits for requests

// One file of an upload while it arrives.
struct Part {
    bool open = false;
    std::string name;
    platform::Replacement r;
    // Only the first head_len bytes are set; a file shorter than HEAD_BYTES never fills it.
    unsigned char head[HEAD_BYTES];
    size_t head_len = 0;
    int64_t bytes = 0;
    // Once set it stays for the rest of the part: part_write and part_flush then return at once,
    // so the first reason is the one reported.
    const char* refused = nullptr;   // why it will not be kept
    std::unique_ptr<char[]> pending; // bytes not written yet
    size_t pending_len = 0;
};

// The state of one request, made on its first callback and deleted in on_completed. It must stay
// at one heap address, because req holds views into the strings below and the post processor keeps
// a pointer to it.
struct Call {
    bool upload = false;
    Request req;
    // Storage behind the request's views.
    std::string method, path, cookie, csrf, authorization, fetch_site, origin, host;
    MHD_PostProcessor* pp = nullptr;
    int64_t body = 0;
    // Kept until the body has ended, since microhttpd takes no response while it is handing over
    // body data.
    int error_status = 0; // a form that broke a bound
    const char* error_why = nullptr;
    char dir[512] = ""; // upload: the folder (frame path)
    Part part;
    std::string results; // upload: one JSON object per file
    int kept = 0, refused = 0;
};

// ---- the connections' deadlines ----

enum Phase {
    PHASE_HEAD,   // waiting for a request's line and headers
    PHASE_BODY,   // reading its body
    PHASE_ANSWER, // answered: the library sends it (its idle timeout bounds a slow reader)
};

struct Conn {
    bool live = false;
    // A second descriptor of the connection's socket: it keeps the socket (and its number)
    // ours until the library says the connection closed, so that ending it never reaches
    // another file that took a freed number.
    platform::Fd sock;
    Phase phase = PHASE_HEAD;
    int64_t since_ms = 0; // the phase began, or the body last moved on by body_step
    int64_t body = 0, body_mark = 0;
    bool ended = false; // shut down by us; the library closes it
};

constexpr size_t CONNS_MAX = 1024;
std::mutex g_conns_lock;
Conn g_conns[CONNS_MAX];
std::condition_variable g_watch_wake;
bool g_watch_stop = false;
std::thread g_watch;

int64_t now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void conn_clear(Conn& k) {
    k.sock.reset();
    k.live = k.ended = false;
    k.phase = PHASE_HEAD;
    k.since_ms = k.body = k.body_mark = 0;
}

void conn_end(Conn& k) {
    if (k.ended) return;
    k.ended = true;
    platform::socket_shutdown(k.sock.get());
}

Conn* conn_of(MHD_Connection* c) {
    const MHD_ConnectionInfo* ci = MHD_get_connection_info(c, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
    return ci ? static_cast<Conn*>(ci->socket_context) : nullptr;
}

void conn_phase(MHD_Connection* c, Phase phase) {
    std::lock_guard lock(g_conns_lock);
    if (Conn* k = conn_of(c)) {
        k->phase = phase;
        k->since_ms = now_ms();
        k->body = k->body_mark = 0;
    }
}

// A body's bytes: its deadline starts again each time it moved on by body_step.
void conn_body(MHD_Connection* c, size_t bytes) {
    std::lock_guard lock(g_conns_lock);
    Conn* k = conn_of(c);
    if (!k) return;
    k->body += static_cast<int64_t>(bytes);
    if (k->body - k->body_mark >= static_cast<int64_t>(g_limits.body_step)) {
        k->body_mark = k->body;
        k->since_ms = now_ms();
    }
}

void on_connection(void*, MHD_Connection* c, void** context, MHD_ConnectionNotificationCode what) {
    std::lock_guard lock(g_conns_lock);
    if (what == MHD_CONNECTION_NOTIFY_CLOSED) {
        if (Conn* k = static_cast<Conn*>(*context)) conn_clear(*k);
        *context = nullptr;
        return;
    }
    const MHD_ConnectionInfo* ci = MHD_get_connection_info(c, MHD_CONNECTION_INFO_CONNECTION_FD);
    Conn* fresh = nullptr;
    unsigned live = 0;
    Conn* oldest = nullptr; // the one that has waited longest for its headers
    for (Conn& k : g_conns) {
        if (!k.live) {
            if (!fresh) fresh = &k;
            continue;
        }
        if (k.ended) continue;
        ++live;
        if (k.phase == PHASE_HEAD && (!oldest || k.since_ms < oldest->since_ms)) oldest = &k;
    }
    if (!fresh || !ci) return; // untracked: the library's own bounds alone hold it
    conn_clear(*fresh);
    fresh->sock.reset(platform::fd_dup(ci->connect_fd));
    if (!fresh->sock.ok()) return;
    fresh->live = true;
    fresh->since_ms = now_ms();
    *context = fresh;
    if (live >= g_limits.connections) conn_end(oldest ? *oldest : *fresh);
}

void watch_run() {
    std::unique_lock lock(g_conns_lock);
    while (!g_watch_stop) {
        g_watch_wake.wait_for(lock, WATCH_EVERY);
        const int64_t now = now_ms();
        const int64_t head = 1000LL * g_limits.header_s, body = 1000LL * g_limits.body_s;
        for (Conn& k : g_conns) {
            if (!k.live || k.ended) continue;
            if ((k.phase == PHASE_HEAD && now - k.since_ms > head) ||
                (k.phase == PHASE_BODY && now - k.since_ms > body))
                conn_end(k);
        }
    }
}

void watch_stop() {
    {
        std::lock_guard lock(g_conns_lock);
        g_watch_stop = true;
    }
    g_watch_wake.notify_all();
    if (g_watch.joinable()) g_watch.join();
}

// The client's address as one number. An IPv4 address becomes its host-order value, so the bytes
// 1, 2, 3, 4 give 0x01020304. For IPv6 only the first 8 bytes enter, so addresses that differ in
// the last 8 share a number. Clients without a known address all share 0.
uint64_t fold_peer(MHD_Connection* c) {
    const MHD_ConnectionInfo* ci = MHD_get_connection_info(c, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
    if (!ci || !ci->client_addr) return 0;
    const sockaddr* sa = ci->client_addr;
    if (sa->sa_family == AF_INET)
        return ntohl(reinterpret_cast<const sockaddr_in*>(sa)->sin_addr.s_addr);
    if (sa->sa_family == AF_INET6) {
        const auto* a = reinterpret_cast<const sockaddr_in6*>(sa)->sin6_addr.s6_addr;
        uint64_t h = 1469598103934665603ull; // the /64 of the address: one client's prefix
        for (int i = 0; i < 8; ++i) h = (h ^ a[i]) * 1099511628211ull;
        return h;
    }
    return 0;
}

// A missing header and an empty one both come back as an empty string, so callers cannot tell them
// apart.
std::string header(MHD_Connection* c, MHD_ValueKind kind, const char* name) {
    const char* v = MHD_lookup_connection_value(c, kind, name);
    return v ? v : "";
}

// Runs once per query argument. MHD_NO merely ends the walk, so the reason is left in call for
// begin to answer with. Query and form fields share the one list and its FIELDS_MAX.
MHD_Result add_query(void* cls, MHD_ValueKind, const char* key, const char* value) {
    Call* call = static_cast<Call*>(cls);
    if (call->req.fields.size() >= FIELDS_MAX) {
        call->error_status = 413;
        call->error_why = "too many fields";
        return MHD_NO;
    }
    call->req.fields.push_back({key ? key : "", value ? value : ""});
    return MHD_YES;
}

// A null why means the file was kept. The comma goes before each entry but the first, so results
// can be put between brackets as it stands.
void result_add(Call* call, const std::string& name, const char* why) {
    if (!call->results.empty()) call->results += ",";
    call->results += "{\"name\":";
    json_string(&call->results, name);
    if (why) {
        call->results += ",\"error\":";
        json_string(&call->results, why);
        ++call->refused;
    } else {
        call->results += ",\"ok\":true";
        ++call->kept;
    }
    call->results += "}";
}

// Call it straight after the failed write: it asks about the last error, which another call could
// change.
const char* write_failed() {
    return platform::last_error_no_space() ? "the frame's disk is full"
                                           : "the file could not be written";
}

// Empties the buffer even when the write failed, since the part is then refused and its bytes are
// no longer wanted.
void part_flush(Part& p) {
    if (p.refused || p.pending_len == 0) return;
    if (platform::fd_write_all(p.r.fd.get(), p.pending.get(), p.pending_len) < 0)
        p.refused = write_failed();
    p.pending_len = 0;
}

// Ends the current file, if there is one, and records its outcome. Calling it with no open part
// does nothing, so part_start and the end of the request can both call it freely.
void part_finish(Call* call) {
    Part& p = call->part;
    if (!p.open) return;
    p.open = false;
    part_flush(p);
    // The buffer has to be flushed before this point, because a failed last write must still stop
    // the commit. The content check runs here for files under HEAD_BYTES too: one of 5 bytes never
    // triggered the check in part_write.
    if (!p.refused && upload_content_check(p.name, p.head, p.head_len, &p.refused) == 0) {
        if (platform::replace_commit(&p.r) != 0) p.refused = "it could not be written";
    } else {
        platform::replace_abort(&p.r);
    }
    result_add(call, p.name, p.refused);
    // Resets the part for the next file and releases its write buffer.
    p = Part{};
}

// Opens a part for a new file after finishing the one before. On any refusal the part stays open
// with its reason, so that part_write drops the file's data and part_finish still reports it.
void part_start(Call* call, const char* filename) {
    part_finish(call);
    Part& p = call->part;
    p.open = true;
    p.name = filename;
    if (upload_name_check(p.name, &p.refused) != 0) return;
    char target[1100];
    platform::Beneath b;
    if (text::buf_format(target, sizeof target, "%s/%s", call->dir, filename) != 0 ||
        platform::resolve_parent(target, platform::BENEATH_DATA, &b) != 0 || !b.leaf[0]) {
        p.refused = "the folder cannot be reached";
        return;
    }
    platform::FileStat st;
    // An existing plain file may be replaced, but a folder or a symbolic link of that name may
    // not; lstat_at looks at the link itself. A name that is not there yet passes, since the call
    // then does not return 0.
    if (platform::lstat_at(b.dir.get(), b.leaf, &st) == 0 && !st.is_reg) {
        p.refused = "something that is no plain file has that name";
        return;
    }
    // Eight random bytes give 16 hex digits, so two uploads of the same name at once write to
    // separate temporary files. The name is 12 + 16 + 5 = 33 characters, well within temp.
    unsigned char rnd[8];
    char temp[64];
    if (platform::random_fill(rnd, sizeof rnd) != 0 ||
        text::buf_format(temp, sizeof temp, ".orvela-web-%02x%02x%02x%02x%02x%02x%02x%02x.part",
                         rnd[0], rnd[1], rnd[2], rnd[3], rnd[4], rnd[5], rnd[6], rnd[7]) != 0 ||
        platform::replace_begin_at(b.dir.get(), b.leaf, &p.r, 0666, temp) != 0)
        p.refused = "the file cannot be made";
}

void part_write(Call* call, const char* data, size_t size) {
    Part& p = call->part;
    if (!p.open || p.refused || size == 0) return;
    // Collects the first 16 bytes across pieces: after one of 10 bytes, the next gives 6 and the
    // check runs. It runs once here, as a full head is not entered again.
    if (p.head_len < HEAD_BYTES) {
        const size_t take = std::min(size, HEAD_BYTES - p.head_len);
        std::memcpy(p.head + p.head_len, data, take);
        p.head_len += take;
        // Refused as soon as its first bytes say so: nothing more of it is written.
        if (p.head_len == HEAD_BYTES &&
            upload_content_check(p.name, p.head, p.head_len, &p.refused) != 0)
            return;
    }
    // Counts this file's bytes alone; on_request counts the whole body, with the multipart
    // framing, against the same bound.
    p.bytes += static_cast<int64_t>(size);
    if (p.bytes > g_limits.upload_bytes) {
        p.refused = "the file is larger than the frame takes";
        return;
    }
    // Makes room first, so the copy below cannot run past the buffer. With 1,048,000 bytes
    // pending, a piece of 4,000 would exceed 1,048,576, so the pending bytes are written and the
    // piece starts an empty buffer.
    if (p.pending_len + size > WRITE_BUFFER) part_flush(p);
    if (p.refused) return;
    // A piece this large skips the buffer. The order of bytes holds, because any pending bytes
    // together with it exceeded WRITE_BUFFER and were flushed just above.
    if (size >= WRITE_BUFFER) {
        if (platform::fd_write_all(p.r.fd.get(), data, size) < 0) p.refused = write_failed();
        return;
    }
    // Allocated when first needed and without throwing, so lack of memory refuses this one file
    // and no exception travels through the C library that called us.
    if (!p.pending) p.pending.reset(new (std::nothrow) char[WRITE_BUFFER]);
    if (!p.pending) {
        p.refused = "the frame has no memory for it";
        return;
    }
    std::memcpy(p.pending.get() + p.pending_len, data, size);
    p.pending_len += size;
}

// Called by the post processor for each piece of a value, with off as the piece's place in that
// value. A piece with a filename goes to the current part of an upload; everything else is a form
// field. A refused file still returns MHD_YES, so the files after it are read.
MHD_Result on_post(void* cls, MHD_ValueKind, const char* key, const char* filename, const char*,
                   const char*, const char* data, uint64_t off, size_t size) {
    Call* call = static_cast<Call*>(cls);
    if (call->upload && filename) {
        if (off == 0 && (!call->part.open || call->part.name != filename))
            part_start(call, filename);
        part_write(call, data, size);
        return MHD_YES;
    }
    std::vector<Field>& f = call->req.fields;
    const std::string k = key ? key : "";
    // A later piece of a long value is joined to the field that its first piece added. The length
    // is tested before appending, so a value never grows past FIELD_VALUE_MAX.
    if (off > 0 && !f.empty() && f.back().name == k) {
        if (f.back().value.size() + size > FIELD_VALUE_MAX) {
            call->error_status = 413;
            call->error_why = "a field is too long";
            return MHD_NO;
        }
        f.back().value.append(data, size);
        return MHD_YES;
    }
    if (f.size() >= FIELDS_MAX || size > FIELD_VALUE_MAX) {
        call->error_status = 413;
        call->error_why = "too many or too long fields";
        return MHD_NO;
    }
    f.push_back({k, std::string(data, size)});
    return MHD_YES;
}

// Deleting the holder drops one share of the body; the string itself goes with its last share.
void body_free(void* holder) {
    delete static_cast<std::shared_ptr<const std::string>*>(holder);
}

// Queues the response and adds the headers that go with each answer. It may move the body out of
// r, so r is not to be sent twice.
MHD_Result send(MHD_Connection* c, Response& r) {
    // The body is handed over, never copied: a screen picture sent to many clients at once
    // exists once.
    auto* holder = new std::shared_ptr<const std::string>(
        r.shared_body ? r.shared_body : std::make_shared<const std::string>(std::move(r.body)));
    MHD_Response* resp = MHD_create_response_from_buffer_with_free_callback_cls(
        (*holder)->size(), const_cast<char*>((*holder)->data()), body_free, holder);
    // Without a response object body_free will not be called, so the holder is deleted here.
    if (!resp) {
        delete holder;
        return MHD_NO;
    }
    MHD_add_response_header(resp, "Content-Type", r.type);
    MHD_add_response_header(resp, "Cache-Control", "no-store");
    MHD_add_response_header(resp, "X-Content-Type-Options", "nosniff");
    MHD_add_response_header(resp, "X-Frame-Options", "DENY");
    MHD_add_response_header(resp, "Referrer-Policy", "no-referrer");
    MHD_add_response_header(resp, "Content-Security-Policy",
                            "default-src 'self'; img-src 'self' blob:; style-src 'self'; "
                            "script-src 'self'; connect-src 'self'; frame-ancestors 'none'");
    if (!r.set_cookie.empty()) MHD_add_response_header(resp, "Set-Cookie", r.set_cookie.c_str());
    const MHD_Result rc = MHD_queue_response(c, static_cast<unsigned>(r.status), resp);
    // Gives up our own reference; a queued response lives on until microhttpd has sent it.
    MHD_destroy_response(resp);
    return rc;
}

MHD_Result refuse(MHD_Connection* c, int status, std::string_view why) {
    Response r;
    answer_error(&r, status, why);
    return send(c, r);
}

MHD_Result count_header(void* cls, MHD_ValueKind, const char* key, const char* value) {
    size_t* n = static_cast<size_t*>(cls);
    *n += (key ? std::strlen(key) : 0) + (value ? std::strlen(value) : 0) + 4;
    return MHD_YES;
}

// The first call of a request: its headers are in, its body is not.
MHD_Result begin(MHD_Connection* c, const char* url, const char* method, Call* call) {
    // Headers beyond the bound are refused here; the connection's memory (which also holds
    // the body as it is read) bounds them before that.
    size_t header_size = std::strlen(url);
    MHD_get_connection_values(c, MHD_HEADER_KIND, count_header, &header_size);
    if (header_size > g_limits.header_bytes)
        return refuse(c, MHD_HTTP_REQUEST_HEADER_FIELDS_TOO_LARGE,
                      "the request's headers are too large");
    call->method = method;
    call->path = url;
    call->cookie = header(c, MHD_COOKIE_KIND, SESSION_COOKIE);
    call->csrf = header(c, MHD_HEADER_KIND, "X-CSRF-Token");
    call->authorization = header(c, MHD_HEADER_KIND, MHD_HTTP_HEADER_AUTHORIZATION);
    call->fetch_site = header(c, MHD_HEADER_KIND, "Sec-Fetch-Site");
    call->origin = header(c, MHD_HEADER_KIND, "Origin");
    call->host = header(c, MHD_HEADER_KIND, MHD_HTTP_HEADER_HOST);
    Request& q = call->req;
    q.method = call->method;
    q.path = call->path;
    q.cookie = call->cookie;
    q.csrf = call->csrf;
    q.authorization = call->authorization;
    q.fetch_site = call->fetch_site;
    q.origin = call->origin;
    q.host = call->host;
    q.peer = fold_peer(c);
    if (const MHD_ConnectionInfo* ci =
            MHD_get_connection_info(c, MHD_CONNECTION_INFO_CONNECTION_FD))
        q.local_ip = platform::socket_local_ipv4(ci->connect_fd);
    MHD_get_connection_values(c, MHD_GET_ARGUMENT_KIND, add_query, call);
    if (call->error_status) return refuse(c, call->error_status, call->error_why);

    const std::string length = header(c, MHD_HEADER_KIND, MHD_HTTP_HEADER_CONTENT_LENGTH);
    const int64_t declared = length.empty() ? -1 : std::strtoll(length.c_str(), nullptr, 10);
    call->upload = call->path == "/api/upload" && call->method == "POST";
    if (call->upload) {
        Response r;
        if (!host_is_ours(q)) return refuse(c, 421, "the frame does not answer to that name");
        if (request_access(q, true, &r) != 0) return send(c, r);
        if (has_control(q.field("dir")))
            return refuse(c, 400, "a name holds no control characters");
        if (client_path(q.field("dir"), call->dir, sizeof call->dir) != 0)
            return refuse(c, 403, "the path leaves the data directory");
        const platform::Fd dir(platform::resolve_open_dir(call->dir, platform::BENEATH_DATA));
        if (!dir.ok()) return refuse(c, 404, "no such folder");
        if (declared < 0) return refuse(c, 411, "an upload says its length");
        if (declared > g_limits.upload_bytes)
            return refuse(c, 413, "the upload is larger than the frame takes");
        int64_t free_bytes = 0;
        if (platform::disk_free_fd(dir.get(), &free_bytes) != 0 ||
            declared + g_limits.keep_free > free_bytes)
            return refuse(c, 507, "the frame's disk has no room for it");
    } else if (declared > static_cast<int64_t>(g_limits.form_bytes)) {
        return refuse(c, 413, "the request body is too large");
    }
    if (call->method == "POST") call->pp = MHD_create_post_processor(c, POST_BUFFER, on_post, call);
    return MHD_YES;
}

MHD_Result on_request(void*, MHD_Connection* c, const char* url, const char* method, const char*,
                      const char* data, size_t* size, void** state) {
    Call* call = static_cast<Call*>(*state);
    if (!call) {
        call = new Call;
        *state = call;
        conn_phase(c, PHASE_BODY);
        return begin(c, url, method, call);
    }
    if (*size > 0) {
        conn_body(c, *size);
        call->body += static_cast<int64_t>(*size);
        const int64_t bound =
            call->upload ? g_limits.upload_bytes : static_cast<int64_t>(g_limits.form_bytes);
        // A body without a declared length that outgrows its bound ends the connection.
        if (call->body > bound) return MHD_NO;
        if (!call->pp) {
            // A body that is no form: nothing here reads one.
            call->error_status = 415;
            call->error_why = "a form (urlencoded or multipart) is expected";
        } else if (!call->error_status && MHD_post_process(call->pp, data, *size) != MHD_YES &&
                   !call->error_status) {
            call->error_status = 400;
            call->error_why = "the form cannot be read";
        }
        *size = 0;
        return MHD_YES;
    }
    conn_phase(c, PHASE_ANSWER);
    if (call->error_status) {
        part_finish(call);
        return refuse(c, call->error_status, call->error_why);
    }
    if (call->upload) {
        part_finish(call);
        Response r;
        r.status = call->refused && !call->kept ? 415 : 200;
        r.body = "{\"kept\":" + std::to_string(call->kept) +
                 ",\"refused\":" + std::to_string(call->refused) + ",\"files\":[" + call->results +
                 "]}";
        if (call->kept + call->refused == 0) answer_error(&r, 400, "no file in the upload");
        return send(c, r);
    }
    Response r;
    handle(call->req, &r);
    return send(c, r);
}

void on_completed(void*, MHD_Connection* c, void** state, MHD_RequestTerminationCode) {
    conn_phase(c, PHASE_HEAD); // the next request's headers have their own deadline
    Call* call = static_cast<Call*>(*state);
    if (!call) return;
    if (call->part.open) platform::replace_abort(&call->part.r); // a cut upload leaves nothing
    if (call->pp) MHD_destroy_post_processor(call->pp);
    for (Field& f : call->req.fields) explicit_bzero(f.value.data(), f.value.size());
    explicit_bzero(call->cookie.data(), call->cookie.size());
    explicit_bzero(call->authorization.data(), call->authorization.size());
    delete call;
    *state = nullptr;
}

} // namespace

int web_port_configured() {
    return platform::web_port_env(WEB_PORT_DEFAULT);
}

int web_start(int port, const WebLimits& limits) {
    web_stop();
    std::lock_guard lock(g_daemon_lock);
    g_limits = limits;
    main_jobs_open();
    // The connections' threads come and go; they share the program's heaps.
    platform::memory_share_heaps(2);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(limits.loopback_only ? INADDR_LOOPBACK : INADDR_ANY);
    {
        std::lock_guard conns(g_conns_lock);
        for (Conn& k : g_conns) conn_clear(k);
        g_watch_stop = false;
    }
    g_daemon = MHD_start_daemon(
        MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_THREAD_PER_CONNECTION | MHD_USE_POLL,
        static_cast<uint16_t>(port), nullptr, nullptr, on_request, nullptr, MHD_OPTION_SOCK_ADDR,
        reinterpret_cast<sockaddr*>(&addr), MHD_OPTION_CONNECTION_LIMIT,
        static_cast<unsigned>(limits.connections + SPARE_CONNECTIONS),
        MHD_OPTION_PER_IP_CONNECTION_LIMIT, static_cast<unsigned>(limits.per_address),
        MHD_OPTION_CONNECTION_TIMEOUT, static_cast<unsigned>(limits.timeout_s),
        MHD_OPTION_CONNECTION_MEMORY_LIMIT, limits.memory_bytes, MHD_OPTION_THREAD_STACK_SIZE,
        THREAD_STACK, MHD_OPTION_NOTIFY_COMPLETED, on_completed, nullptr,
        MHD_OPTION_NOTIFY_CONNECTION, on_connection, nullptr, MHD_OPTION_END);
    if (!g_daemon) return -1;
    g_watch = std::thread(watch_run);
    const MHD_DaemonInfo* info = MHD_get_daemon_info(g_daemon, MHD_DAEMON_INFO_BIND_PORT);
    g_port = info ? info->port : port;
    // Said once per start, and left where tests and the simulator's launcher look.
    char line[64];
    std::snprintf(line, sizeof line, "web: listening on http://%s:%d/",
                  limits.loopback_only ? "127.0.0.1" : "0.0.0.0", g_port.load());
    platform::report_plain(line);
    char text[16];
    const int n = std::snprintf(text, sizeof text, "%d\n", g_port.load());
    platform::file_write_atomic(WEB_PORT_FILE, text, static_cast<size_t>(n), 0644);
    return 0;
}

void web_stop() {
    std::lock_guard lock(g_daemon_lock);
    if (!g_daemon) return;
    platform::file_unlink(WEB_PORT_FILE);
    main_jobs_close();
    pair_end();
    MHD_stop_daemon(g_daemon);
    g_daemon = nullptr;
    watch_stop();
    g_port = 0;
}

int web_port() {
    return g_port;
}

bool web_answering() {
    std::lock_guard lock(g_conns_lock);
    for (const Conn& k : g_conns)
        if (k.live && !k.ended && k.phase != PHASE_HEAD) return true;
    return false;
}

} // namespace web
