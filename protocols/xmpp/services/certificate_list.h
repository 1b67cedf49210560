#pragma once

#include <cstdint>
#include <string>

typedef struct x509_st X509;
class LoggingInterface;

namespace ClientCore {
namespace Certificate {

// Visits the certificates of one list.
class CertificateDataStoreEnumerator {
public:
    virtual ~CertificateDataStoreEnumerator() = default;
    // certificate is valid only during the call.
    virtual void visit(X509 *certificate) = 0;
};

// Storage of named certificate lists, supplied by the application.
class CertificateDataStore {
public:
    virtual bool add(X509 *certificate, const char *listName) = 0;
    // The number of certificates visited.
    virtual uint32_t enumerate(const char *listName, CertificateDataStoreEnumerator *enumerator) = 0;
    virtual bool remove(X509 *certificate, const char *listName) = 0;
    virtual ~CertificateDataStore() = default;
};

// Finds one certificate (X509_cmp equal) in a list.
class CheckCertificateEnumerator : public CertificateDataStoreEnumerator {
public:
    explicit CheckCertificateEnumerator(X509 *wanted) : m_wanted(wanted), m_found(false) {}
    void visit(X509 *certificate) override;
    bool found() const { return m_found; }

private:
    X509 *m_wanted;
    bool m_found;
};

// Named lists of accepted certificates (one per XMPP domain). Any thread, as
// far as the store allows.
class CertificateListInterface {
public:
    virtual uint32_t enumerate(const char *listName, CertificateDataStoreEnumerator *enumerator) = 0;
    virtual bool contains(X509 *certificate, const char *listName) = 0;
    virtual bool add(X509 *certificate, const char *listName) = 0;
    virtual bool remove(X509 *certificate, const char *listName) = 0;
    // Does not destroy the store.
    virtual ~CertificateListInterface() = default;
};

class CertificateList : public CertificateListInterface {
public:
    // store is not owned and outlives the list.
    explicit CertificateList(CertificateDataStore *store) : m_store(store) {}
    uint32_t enumerate(const char *listName, CertificateDataStoreEnumerator *enumerator) override;
    bool contains(X509 *certificate, const char *listName) override;
    bool add(X509 *certificate, const char *listName) override;
    bool remove(X509 *certificate, const char *listName) override;

private:
    CertificateDataStore *m_store;
};

// A list over store; null when memory runs out. The caller deletes it.
CertificateListInterface *createCertificateList(CertificateDataStore *store);

// The store of one PEM file per list in folder: "<safe name>.pem", written
// owner-only. List names come from the network (XMPP domains), so a name is
// mapped to a file name that cannot leave the folder: letters, digits, "-"
// and "_" pass, "." passes except at the start, every other byte becomes
// "%" and two hex digits; an empty name is refused.
class PemFileCertificateStore : public CertificateDataStore {
public:
    explicit PemFileCertificateStore(const std::string &folder) : m_folder(folder) {}
    bool add(X509 *certificate, const char *listName) override;
    uint32_t enumerate(const char *listName, CertificateDataStoreEnumerator *enumerator) override;
    bool remove(X509 *certificate, const char *listName) override;

    // The file path of a list; empty when the name is refused.
    std::string pathOf(const char *listName) const;

private:
    std::string m_folder;
};

// The safe file name of a list (without ".pem"); empty for an empty name.
std::string certificateListFileName(const char *listName);

// Module log: the logger at level when one is set, else standard output.
void setLogger(LoggingInterface *logger);
void log(int32_t level, const char *format, ...);

} // namespace Certificate
} // namespace ClientCore
