// The listeners on 127.0.0.1 (one plain, one TLS) and a thread per accepted
// connection.
#pragma once

#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "Connection.h"

namespace AssistantServer {

class HttpServer {
 public:
  HttpServer(Stats& stats, const FileRoot& files, const ChecklistFile& checklist, PageEndpoints& page, SSL_CTX* tls);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Binds both ports on 127.0.0.1 (0: any free port); false with `error` set.
  bool Listen(int httpPort, int httpsPort, std::string& error);
  int HttpPort() const { return httpPort_; }
  int HttpsPort() const { return httpsPort_; }

  // Accepts connections until Stop.
  void Start();
  // Stops accepting, ends every open connection (waits, stalls and transfers
  // included) and waits for their threads.
  void Stop();

 private:
  void AcceptLoop(int listenFd, Transport transport);
  void RunConnection(uint64_t id, int fd, Transport transport, uint64_t epoch);
  void JoinFinished();

  StopFlag stop_;
  ConnectionContext context_;
  int httpFd_ = -1;
  int httpsFd_ = -1;
  int httpPort_ = 0;
  int httpsPort_ = 0;
  int wakeFd_ = -1;  // eventfd that wakes the accept loops on Stop
  std::vector<std::thread> acceptThreads_;

  // Connection threads are joined, never detached: a thread still running its
  // exit handlers (OpenSSL's among them) must not race the process's exit.
  std::mutex connectionsMutex_;
  std::condition_variable connectionsDone_;
  std::set<int> connections_;               // sockets of running connection threads
  std::map<uint64_t, std::thread> threads_;  // by connection id
  std::vector<uint64_t> finished_;           // ids of threads done serving
  uint64_t nextId_ = 0;
};

}  // namespace AssistantServer
