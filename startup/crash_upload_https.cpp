/*
 * Carries crash uploads on one io_context, run by its own joinable thread. send prepares
 * everything synchronously: the body, the URL, the TLS context, verification and the request
 * bytes. It then starts a shared UploadConnection, whose chain of handlers resolves, connects,
 * handshakes, writes the request and reads only the status line. Each handler holds a shared_ptr
 * to the connection, keeping it alive until the chain ends. An error at any step goes to fail, and
 * the last step goes to finish, which reports to the master on the I/O thread.
 */
#include "startup/crash_upload.h"

#include <cstdio>
#include <iostream>
#include <memory>

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include "platform/threads/platform_thread.h"
#include "startup/crash_upload_form.h"

namespace CrashReport {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

// Room for a certificate's subject in the verification log, plus the terminator.
constexpr size_t kSubjectCharacters = 255;

// One upload, kept alive by the chain of completion handlers.
struct UploadConnection : std::enable_shared_from_this<UploadConnection> {
    // m_context is declared before m_stream, so it is constructed first and the stream is built on
    // the moved context.
    UploadConnection(asio::io_context &io, asio::ssl::context &&context, MasterSender *master, std::string entry)
        : m_context(std::move(context)), m_stream(io, m_context), m_resolver(io), m_master(master),
          m_entry(std::move(entry))
    {
    }

    void fail(const boost::system::error_code &error)
    {
        finish(false, error.message());
    }

    // The one place a result is reported; the socket is closed first, and close errors are
    // ignored.
    void finish(bool ok, const std::string &message)
    {
        boost::system::error_code ignored;
        m_stream.lowest_layer().close(ignored);
        m_master->pushResult(ok, m_entry, message);
    }

    void start(const UploadUrl &url)
    {
        auto self = shared_from_this();
        // address_configured returns only the address families the machine has configured; the
        // port may be the service name "https".
        m_resolver.async_resolve(url.host, url.port, tcp::resolver::address_configured,
                                 [self](const boost::system::error_code &error, tcp::resolver::results_type results) {
                                     if (error)
                                         return self->fail(error);
                                     self->connect(results);
                                 });
    }

    void connect(const tcp::resolver::results_type &results)
    {
        auto self = shared_from_this();
        // Tries the resolved endpoints in turn until one accepts the connection.
        asio::async_connect(m_stream.lowest_layer(), results,
                            [self](const boost::system::error_code &error, const tcp::endpoint &) {
                                if (error)
                                    return self->fail(error);
                                self->handshake();
                            });
    }

    void handshake()
    {
        auto self = shared_from_this();
        m_stream.async_handshake(asio::ssl::stream_base::client, [self](const boost::system::error_code &error) {
            if (error)
                return self->fail(error);
            self->write();
        });
    }

    void write()
    {
        auto self = shared_from_this();
        // m_request is a member, so the buffer stays valid while self keeps the connection alive.
        asio::async_write(m_stream, asio::buffer(m_request), [self](const boost::system::error_code &error, size_t) {
            if (error)
                return self->fail(error);
            self->readStatus();
        });
    }

    void readStatus()
    {
        auto self = shared_from_this();
        // The streambuf may hold bytes past the CRLF. Only the first length bytes make up the
        // line, and no more of the response is read.
        asio::async_read_until(m_stream, m_response, "\r\n",
                               [self](const boost::system::error_code &error, size_t length) {
                                   if (error)
                                       return self->fail(error);
                                   std::string line(asio::buffers_begin(self->m_response.data()),
                                                    asio::buffers_begin(self->m_response.data()) + length);
                                   bool ok = false;
                                   std::string message;
                                   std::string printed;
                                   parseStatusLine(line, &ok, &message, &printed);
                                   std::cout << printed << std::endl;
                                   self->finish(ok, message);
                               });
    }

    asio::ssl::context m_context;
    asio::ssl::stream<tcp::socket> m_stream;
    tcp::resolver m_resolver;
    MasterSender *m_master;
    std::string m_entry;
    std::string m_request;
    asio::streambuf m_response;
};

} // namespace

// The work guard keeps run() from returning while no upload is queued, so later send calls still
// find a running thread.
struct BoostHttpsSlaveSender::Io {
    asio::io_context service;
    asio::executor_work_guard<asio::io_context::executor_type> work{service.get_executor()};
    PlatformJoinableThread *thread = nullptr;
};

BoostHttpsSlaveSender::BoostHttpsSlaveSender() : m_io(new Io)
{
    std::printf("Starting the IO thread for sending the crashes\n");
    // The thread receives the raw Io pointer; m_io owns the object.
    m_io->thread = platform_thread_start_joinable([io = m_io.get()] { io->service.run(); });
}

BoostHttpsSlaveSender::~BoostHttpsSlaveSender()
{
    std::printf("Stopping Boost IO Service\n");
    // stop makes run() return even with handlers pending, and dropping the work guard leaves
    // nothing to keep it running.
    if (!m_io->service.stopped())
        m_io->service.stop();
    m_io->work.reset();
    std::printf("Joining the IO thread for sending the crashes\n");
    // The master may close from a result handler on the I/O thread itself.
    if (m_io->thread == nullptr)
        return;
    // Joining the current thread would wait on itself, so a destructor reached from an I/O handler
    // detaches instead.
    if (platform_thread_is_current(m_io->thread))
        platform_thread_detach(m_io->thread);
    else
        platform_thread_join(m_io->thread);
}

bool BoostHttpsSlaveSender::send(const std::string &url, const std::vector<std::string> &files,
                                 const std::string &entry)
{
    const std::string boundary = makeBoundary();
    std::string body;
    // Both checks fail before any connection exists, so no pushResult follows a false return.
    if (!buildCrashBody(files, boundary, &body))
        return false;
    UploadUrl parsed;
    if (!parseUploadUrl(url, &parsed))
        return false;
    try {
        // The context's construction and option calls throw on failure; the catch below turns that
        // into false.
        asio::ssl::context context(asio::ssl::context::tls_client);
        // Disables SSLv2, SSLv3 and TLS compression.
        context.set_options(asio::ssl::context::default_workarounds | asio::ssl::context::no_compression |
                            asio::ssl::context::no_sslv2 | asio::ssl::context::no_sslv3);
        context.set_default_verify_paths();
        auto connection = std::make_shared<UploadConnection>(m_io->service, std::move(context), m_master, entry);
        connection->m_stream.set_verify_mode(asio::ssl::verify_peer);
        const asio::ssl::host_name_verification matchHost(parsed.host);
        // Logs each certificate's subject as the chain is checked, then lets
        // host_name_verification decide whether the server certificate matches parsed.host.
        connection->m_stream.set_verify_callback([matchHost](bool preverified, asio::ssl::verify_context &verify) {
            X509 *certificate = X509_STORE_CTX_get_current_cert(verify.native_handle());
            char subject[kSubjectCharacters + 1] = "";
            if (certificate != nullptr)
                X509_NAME_oneline(X509_get_subject_name(certificate), subject, sizeof subject);
            std::cout << "Verifying " << subject << "\n";
            return matchHost(preverified, verify);
        });
        // The server name, so a server with several names presents the right one.
        SSL_set_tlsext_host_name(connection->m_stream.native_handle(), parsed.host.c_str());
        std::cout << "Server:" << parsed.host << " Path:" << parsed.path << std::endl;
        // Set before start, because the write step sends m_request.
        connection->m_request = buildCrashRequest(parsed, boundary, body);
        // After send returns, the pending resolve handler's copy of the shared_ptr is what keeps
        // the connection alive.
        connection->start(parsed);
        return true;
    } catch (const std::exception &) {
        std::printf("Exception occured while trying to send files\n");
        return false;
    }
}

} // namespace CrashReport
