/*
 * Carries motion messages from detector threads to an MQTT broker through the mosquitto library.
 * Public calls only append to a mutex-guarded queue in the shared State. One publisher thread
 * polls the configuration each second, connects with growing delays, announces "online" and sends
 * discovery messages, then drains the queue in order. The publisher and its thread both hold the
 * State, so a thread that outlives Stop's wait still has valid state. Probe reuses the same client
 * setup for a one-off connection test.
 */
#include "mqtt/mqtt_publisher.h"

#include <mosquitto.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <ctime>
#include <set>

#include "base/log_file.h"
#include "config/settings.h"

namespace qmr {

namespace {

// The broker connection is closed on exec: a program started on motion must
// not keep it open after this program has gone (the broker would publish the
// last will late).
void CloseOnExec(mosquitto* m) {
  // A negative descriptor means the handle has no socket yet, so there is nothing to mark.
  const int fd = mosquitto_socket(m);
  if (fd < 0) return;
  const int flags = fcntl(fd, F_GETFD);
  if (flags >= 0) fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
}

// The kind picks the topic and whether the message is retained; kDiscovery messages are built by
// the thread itself and never requeued.
enum Kind { kMotionOn, kMotionOff, kEvent, kDiscovery, kAvailability };

constexpr int kQos = 1;
constexpr int kLoopWaitMs = 100;
// Reconnect delay doubles from the first to the last value: 1000, 2000, 4000, 8000, 16000, then
// 30000 ms.
constexpr int kFirstRetryMs = 1000;
constexpr int kLastRetryMs = 30000;
// How long a started connection may wait for the broker's CONNACK before it counts as failed.
constexpr int kAnswerTimeoutMs = 10000;
constexpr const char* kDiscoveryPrefix = "homeassistant";

// mosquitto_lib_init runs once per process, however many publishers and probes call this and from
// whatever thread.
void InitLibrary() {
  static std::once_flag once;
  std::call_once(once, [] { mosquitto_lib_init(); });
}

struct MosquittoDeleter {
  void operator()(mosquitto* m) const { mosquitto_destroy(m); }
};
using MosquittoPtr = std::unique_ptr<mosquitto, MosquittoDeleter>;

std::string JsonString(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20) {
          char escaped[8];
          std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
          out += escaped;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

std::string HostName() {
  char host[256] = {};
  // The buffer starts zeroed and one byte is held back, so the name stays terminated even when cut
  // short; a failure or an empty name gives "qmr".
  if (gethostname(host, sizeof host - 1) != 0 || host[0] == '\0') return "qmr";
  return host;
}

// The connection's callbacks write here (on the publisher's thread, inside
// mosquitto_loop).
struct Session {
  bool answered = false;  // the broker's CONNACK came
  int refusal = 0;        // its refusal code, 0 = accepted
  bool lost = false;      // the connection went away after the answer
};

void OnConnect(mosquitto*, void* data, int rc) {
  auto* s = static_cast<Session*>(data);
  s->answered = true;
  s->refusal = rc;
}

// Any disconnect sets lost, including one after a refusal; Run tests the refusal first so the
// right reason is logged.
void OnDisconnect(mosquitto*, void* data, int) { static_cast<Session*>(data)->lost = true; }

// A handle with login, TLS and (when willTopic is given) the last will set.
MosquittoPtr MakeClient(const MqttConfig& c, const std::string& clientId, Session* session,
                        const std::string& willTopic, std::string& error) {
  InitLibrary();
  // Clean session is requested, and session becomes the user data of both callbacks, so the
  // caller's Session must outlive the handle.
  MosquittoPtr m(mosquitto_new(clientId.c_str(), true, session));
  if (!m) {
    error = "the MQTT client cannot be created";
    return nullptr;
  }
  mosquitto_connect_callback_set(m.get(), &OnConnect);
  mosquitto_disconnect_callback_set(m.get(), &OnDisconnect);
  // A user without a password logs in with no password; with no user no login is set.
  if (!c.user.empty() &&
      mosquitto_username_pw_set(m.get(), c.user.c_str(),
                                c.password.empty() ? nullptr : c.password.c_str()) !=
          MOSQ_ERR_SUCCESS) {
    error = "the user name is not accepted";
    return nullptr;
  }
  // The retained 7-byte "offline" will leaves the status topic offline if the program vanishes
  // without disconnecting; Probe passes no topic and gets no will.
  if (!willTopic.empty()) {
    mosquitto_will_set(m.get(), willTopic.c_str(), 7, "offline", kQos, true);
  }
  if (c.tls) {
    const int rc =
        c.caFile.empty()
            ? mosquitto_tls_set(m.get(), nullptr, "/etc/ssl/certs", nullptr, nullptr, nullptr)
            : mosquitto_tls_set(m.get(), c.caFile.c_str(), nullptr, nullptr, nullptr, nullptr);
    if (rc != MOSQ_ERR_SUCCESS) {
      error = std::string("TLS cannot be set up: ") + mosquitto_strerror(rc);
      return nullptr;
    }
  }
  return m;
}

std::string Address(const MqttConfig& c) { return c.host + ":" + std::to_string(c.port); }

}  // namespace

MqttConfig MqttConfigFrom(const Settings& s) {
  MqttConfig c;
  // An unusable server clears the host, which the thread takes as no broker and so stops
  // publishing.
  if (!ParseMqttServer(s.mqttServer, s.mqttTls, c.host, c.port)) c.host.clear();
  c.user = s.mqttUser;
  c.password = s.mqttPassword;
  c.prefix = s.mqttTopic.empty() ? DefaultMqttTopic() : s.mqttTopic;
  while (c.prefix.size() > 1 && c.prefix.back() == '/') c.prefix.pop_back();
  c.caFile = s.mqttCaFile;
  c.tls = s.mqttTls;
  c.retain = s.mqttRetain;
  c.discovery = s.mqttDiscovery;
  return c;
}

bool ParseMqttServer(const std::string& server, bool tls, std::string& host, int& port) {
  const std::string text = TrimSpaces(server);
  // The default port is set before any check, so port holds 1883 or 8883 even when false is
  // returned.
  port = tls ? 8883 : 1883;
  host.clear();
  if (text.empty()) return false;
  std::string portText;
  // "[::1]:1884" gives host "::1" and port text "1884"; "[::1]" alone keeps the default port;
  // anything but ':' after ']' fails.
  if (text.front() == '[') {
    const std::size_t close = text.find(']');
    if (close == std::string::npos) return false;
    host = text.substr(1, close - 1);
    if (close + 1 < text.size()) {
      if (text[close + 1] != ':') return false;
      portText = text.substr(close + 2);
    }
  } else {
    const std::size_t colon = text.rfind(':');
    // More than one colon without brackets: a bare IPv6 address.
    if (colon != std::string::npos && text.find(':') == colon) {
      host = text.substr(0, colon);
      portText = text.substr(colon + 1);
    } else {
      host = text;
    }
  }
  if (host.empty()) return false;
  if (!portText.empty()) {
    // At most five digits keeps stoi from overflowing; the range check then refuses values such as
    // 0 or 99999.
    if (portText.size() > 5 ||
        !std::all_of(portText.begin(), portText.end(), [](char c) { return c >= '0' && c <= '9'; }))
      return false;
    port = std::stoi(portText);
    if (port < 1 || port > 65535) return false;
  }
  return true;
}

// A gap becomes "_" only before the next kept character, so leading and trailing gaps vanish: "
// cam 1!" gives "cam_1". Non-ASCII bytes count as gaps, and a name with nothing kept gives
// "camera".
std::string MqttTopicLevel(const std::string& camera) {
  std::string out;
  bool gap = false;
  for (unsigned char c : camera) {
    const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      c == '-' || c == '_';
    if (keep) {
      if (gap && !out.empty()) out += '_';
      gap = false;
      out += static_cast<char>(c);
    } else {
      gap = true;
    }
  }
  return out.empty() ? "camera" : out;
}

std::string IsoLocalTime(const SystemTime& t) {
  std::tm tm{};
  tm.tm_year = t.year - 1900;
  tm.tm_mon = t.month - 1;
  tm.tm_mday = t.day;
  tm.tm_hour = t.hour;
  tm.tm_min = t.minute;
  tm.tm_sec = t.second;
  // With tm_isdst = -1, mktime decides whether daylight saving applies; the offset east of UTC is
  // read from the normalised copy's tm_gmtoff and stays 0 if mktime fails.
  tm.tm_isdst = -1;
  std::tm normalised = tm;
  long offset = 0;
  if (mktime(&normalised) != static_cast<std::time_t>(-1)) offset = normalised.tm_gmtoff;
  // Sign and size are split so hours and minutes print unsigned: -16200 s gives '-', 16200/3600 =
  // 4 and 16200/60%60 = 30, so "-04:30"; 3600 gives "+01:00".
  const char sign = offset < 0 ? '-' : '+';
  offset = offset < 0 ? -offset : offset;
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03d%c%02ld:%02ld", t.year,
                t.month, t.day, t.hour, t.minute, t.second, t.milliseconds, sign, offset / 3600,
                offset / 60 % 60);
  return text;
}

std::string MotionEventJson(const MotionEventInfo& e) {
  return "{\"camera\":" + JsonString(e.camera) + ",\"start\":" + JsonString(IsoLocalTime(e.start)) +
         ",\"end\":" + JsonString(IsoLocalTime(e.end)) +
         ",\"pictures\":" + std::to_string(e.pictures) +
         ",\"recording\":" + JsonString(e.recording) + ",\"archive\":" + JsonString(e.archive) +
         "}";
}

// ---- the publisher's shared state and thread ----------------------------------

struct MqttPublisher::State {
  // The camera name is kept as given and turned into a topic level only when the message is sent.
  struct Message {
    int kind;
    std::string camera;
    std::string payload;
  };

  explicit State(std::function<MqttConfig()> source) : config(std::move(source)) {}

  // Called only on the thread, once per second.
  std::function<MqttConfig()> config;
  ThreadHandle handle{0};
  std::atomic<bool> stop{false};
  // Written by the thread from the config; Enqueue reads it without the lock to skip queueing
  // while no broker is set.
  std::atomic<bool> enabled{false};
  std::atomic<bool> connected{false};
  std::atomic<std::uint64_t> dropped{0};

  // Guards the fields below; the thread holds it only to copy or change them, never during network
  // calls.
  mutable std::mutex mutex;
  std::condition_variable wake;
  std::deque<Message> queue;
  std::set<std::string> cameras;
  // Set when a new camera is added or a connection comes up; tells the thread to send discovery
  // again.
  bool camerasChanged = false;
  bool dropLogged = false;

  static void ThreadMain(void* argument);
  void Run();
};

void MqttPublisher::State::ThreadMain(void* argument) {
  // The thread holds its own reference: a publisher that gave up waiting for
  // it cannot free the state under it.
  std::unique_ptr<std::shared_ptr<State>> self(static_cast<std::shared_ptr<State>*>(argument));
  (*self)->Run();
}

void MqttPublisher::State::Run() {
  // Host name and process id keep two running instances from taking over each other's session at
  // the broker.
  const std::string clientId =
      "qmr-" + MqttTopicLevel(HostName()) + "-" + std::to_string(static_cast<long>(getpid()));
  MqttConfig c;
  bool haveConfig = false;
  Session session;
  MosquittoPtr client;
  bool socketOpen = false;  // a connection is being made or is up
  bool up = false;          // the broker accepted it
  std::uint32_t connectStarted = 0;
  std::uint32_t nextAttempt = TickCount();
  std::uint32_t nextConfig = TickCount();
  int retryMs = kFirstRetryMs;
  bool outageLogged = false;

  // Prefix "qmr/home" gives discovery node level "qmr_home"; the other kinds go under
  // "<prefix>/<camera level>/".
  auto topic = [&](const Message& m) {
    const std::string level = MqttTopicLevel(m.camera);
    if (m.kind == kDiscovery) {
      return std::string(kDiscoveryPrefix) + "/binary_sensor/" + MqttTopicLevel(c.prefix) + "/" +
             level + "/config";
    }
    if (m.kind == kAvailability) return c.prefix + "/" + level + "/availability";
    return c.prefix + "/" + level + (m.kind == kEvent ? "/event" : "/motion");
  };
  // Only an accepted connection gets the retained "offline", because a clean disconnect makes the
  // broker drop the will; up to ten 50 ms rounds flush pending writes first.
  auto closeConnection = [&](bool sayOffline) {
    if (client && up && sayOffline) {
      const std::string status = c.prefix + "/status";
      mosquitto_publish(client.get(), nullptr, status.c_str(), 7, "offline", kQos, true);
      // Give the broker a moment to take the last messages.
      for (int i = 0; i < 10 && mosquitto_want_write(client.get()); ++i)
        mosquitto_loop(client.get(), 50, 1);
      mosquitto_disconnect(client.get());
      mosquitto_loop(client.get(), 50, 1);
    }
    client.reset();
    socketOpen = up = false;
    connected = false;
  };
  // Only the first failure of an outage is logged; the next try waits the current delay, which
  // then doubles up to 30 s.
  auto failed = [&](const std::string& why) {
    if (!outageLogged) {
      LogFile::Write("MQTT broker " + Address(c) + ": " + why + "; trying again in the background");
      outageLogged = true;
    }
    client.reset();
    socketOpen = up = false;
    connected = false;
    nextAttempt = TickCount() + static_cast<std::uint32_t>(retryMs);
    retryMs = std::min(retryMs * 2, kLastRetryMs);
  };
  // Returns early only when stop is set; the predicate ignores notifications from Enqueue.
  auto wait = [&](int ms) {
    std::unique_lock<std::mutex> lock(mutex);
    wake.wait_for(lock, std::chrono::milliseconds(ms), [&] { return stop.load(); });
  };

  while (!stop.load()) {
    const std::uint32_t now = TickCount();
    // Tick values wrap, so deadlines are compared through a signed difference.
    if (static_cast<std::int32_t>(now - nextConfig) >= 0) {
      MqttConfig fresh = config ? config() : MqttConfig{};
      // A first or changed configuration closes the old connection and retries at once with the
      // shortest delay.
      if (!haveConfig || !(fresh == c)) {
        closeConnection(true);
        c = std::move(fresh);
        haveConfig = true;
        enabled = !c.host.empty();
        retryMs = kFirstRetryMs;
        nextAttempt = now;
        outageLogged = false;
      }
      nextConfig = now + 1000;
    }
    // With no broker, queued messages are thrown away instead of being kept for a broker that may
    // never come.
    if (!enabled.load()) {
      {
        std::lock_guard<std::mutex> lock(mutex);
        queue.clear();
      }
      wait(200);
      continue;
    }
    if (!socketOpen) {
      if (static_cast<std::int32_t>(now - nextAttempt) < 0) {
        wait(kLoopWaitMs);
        continue;
      }
      std::string error;
      // A fresh Session per attempt keeps flags of the previous connection out of this one.
      session = Session{};
      client = MakeClient(c, clientId, &session, c.prefix + "/status", error);
      if (!client) {
        failed(error);
        continue;
      }
      const int rc =
          mosquitto_connect_async(client.get(), c.host.c_str(), c.port, kKeepAliveSeconds);
      // The socket exists only after the connect call, so close-on-exec is set here.
      CloseOnExec(client.get());
      if (rc != MOSQ_ERR_SUCCESS) {
        failed(rc == MOSQ_ERR_ERRNO ? std::string("cannot connect") : mosquitto_strerror(rc));
        continue;
      }
      socketOpen = true;
      connectStarted = now;
    }

    const int rc = mosquitto_loop(client.get(), kLoopWaitMs, 1);
    // The refusal is tested before the loop's result, since the broker closes the socket after
    // refusing and the refusal is the better reason.
    if (session.answered && session.refusal != 0) {
      failed(std::string("connection refused: ") + mosquitto_connack_string(session.refusal));
      continue;
    }
    if (rc != MOSQ_ERR_SUCCESS || session.lost) {
      failed(up ? "connection lost" : "cannot connect");
      continue;
    }
    if (!session.answered) {
      if (static_cast<std::uint32_t>(TickCount() - connectStarted) > kAnswerTimeoutMs)
        failed("no answer");
      continue;
    }

    // On the first round after acceptance, the retained "online" replaces the will's "offline",
    // and discovery is sent again.
    if (!up) {
      up = true;
      connected = true;
      retryMs = kFirstRetryMs;
      LogFile::Write("MQTT broker " + Address(c) + ": connected");
      outageLogged = false;
      const std::string status = c.prefix + "/status";
      mosquitto_publish(client.get(), nullptr, status.c_str(), 6, "online", kQos, true);
      std::lock_guard<std::mutex> lock(mutex);
      camerasChanged = true;  // announce every camera on each connection
      dropLogged = false;
    }

    // Discovery messages, then the queue in order.
    std::vector<Message> batch;
    {
      std::lock_guard<std::mutex> lock(mutex);
      // The flag is cleared even when discovery is off, so it does not stay pending; cameras come
      // in the set's sorted order.
      if (camerasChanged && c.discovery) {
        for (const std::string& camera : cameras) {
          const std::string level = MqttTopicLevel(camera);
          const std::string node = MqttTopicLevel(c.prefix);
          // unique_id joins the prefix level and camera level, e.g. "qmr_front_door" for camera
          // "front door".
          const std::string payload =
              "{\"name\":" + JsonString(camera) +
              ",\"unique_id\":" + JsonString(node + "_" + level) +
              ",\"state_topic\":" + JsonString(c.prefix + "/" + level + "/motion") +
              ",\"payload_on\":\"ON\",\"payload_off\":\"OFF\",\"device_class\":\"motion\"" +
              ",\"availability_topic\":" + JsonString(c.prefix + "/status") +
              ",\"payload_available\":\"online\",\"payload_not_available\":\"offline\"" +
              ",\"json_attributes_topic\":" + JsonString(c.prefix + "/" + level + "/event") +
              ",\"device\":{\"identifiers\":[" + JsonString(node) +
              "],\"name\":" + JsonString("Quelmar Video Capture " + HostName()) + "}}";
          batch.push_back(Message{kDiscovery, camera, payload});
        }
      }
      camerasChanged = false;
      // The whole queue moves into the batch, so publishing happens without the lock and Enqueue
      // never waits on the network.
      while (!queue.empty()) {
        batch.push_back(std::move(queue.front()));
        queue.pop_front();
      }
    }
    for (std::size_t i = 0; i < batch.size(); ++i) {
      const Message& m = batch[i];
      const std::string t = topic(m);
      // Discovery and availability are always retained, ON/OFF only when configured, and event
      // summaries never.
      const bool retain =
          m.kind == kDiscovery || m.kind == kAvailability ||
          ((m.kind == kMotionOn || m.kind == kMotionOff) && c.retain);
      const int prc =
          mosquitto_publish(client.get(), nullptr, t.c_str(), static_cast<int>(m.payload.size()),
                            m.payload.data(), kQos, retain);
      if (prc != MOSQ_ERR_SUCCESS) {
        // Put back what was not sent, in order, for the next connection.
        std::lock_guard<std::mutex> lock(mutex);
        // Walking back and pushing to the front restores the failed message and all after it ahead
        // of anything queued meanwhile, in their old order; discovery is rebuilt on reconnect.
        for (std::size_t j = batch.size(); j > i; --j) {
          if (batch[j - 1].kind != kDiscovery) queue.push_front(std::move(batch[j - 1]));
        }
        while (queue.size() > kQueueLimit) queue.pop_front();
        break;
      }
    }
  }
  // Leaving the loop sends "offline" and disables Enqueue, so nothing is queued once the thread is
  // gone.
  closeConnection(true);
  enabled = false;
}

// ---- the public side ------------------------------------------------------------

MqttPublisher::MqttPublisher(std::function<MqttConfig()> config)
    : state_(std::make_shared<State>(std::move(config))) {}

MqttPublisher::~MqttPublisher() { Stop(); }

bool MqttPublisher::Start() {
  if (state_->handle.load() != 0) return true;
  InitLibrary();
  state_->stop = false;
  // The thread's own reference to the state lives on the heap; it is deleted here only when no
  // thread took it.
  auto* ref = new std::shared_ptr<State>(state_);
  if (!StartThread(&State::ThreadMain, ref, state_->handle)) {
    delete ref;
    return false;
  }
  return true;
}

bool MqttPublisher::Stop(int timeoutMs) {
  if (state_->handle.load() == 0) return true;
  {
    // Setting stop under the mutex keeps the thread from testing the predicate, missing the change
    // and then sleeping through the notify.
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->stop = true;
  }
  state_->wake.notify_all();
  return WaitForThreadEnd(state_->handle, timeoutMs, "MQTT");
}

void MqttPublisher::Enqueue(int kind, const std::string& camera, const std::string& payload) {
  State& s = *state_;
  // While no broker is configured the message is dropped without being counted.
  if (!s.enabled.load()) return;
  std::lock_guard<std::mutex> lock(s.mutex);
  // With 256 queued, the oldest makes room and 256 remain; only the first such drop per connection
  // is logged.
  if (s.queue.size() >= kQueueLimit) {
    s.queue.pop_front();
    s.dropped.fetch_add(1);
    if (!s.dropLogged) {
      s.dropLogged = true;
      LogFile::Write("MQTT: the broker is away and the queue is full; older messages are dropped");
    }
  }
  s.queue.push_back(State::Message{kind, camera, payload});
  s.wake.notify_all();
}

void MqttPublisher::MotionStarted(const std::string& camera) { Enqueue(kMotionOn, camera, "ON"); }

void MqttPublisher::MotionEnded(const MotionEventInfo& event) {
  Enqueue(kMotionOff, event.camera, "OFF");
  Enqueue(kEvent, event.camera, MotionEventJson(event));
}

void MqttPublisher::CameraAvailable(const std::string& camera, bool available) {
  Enqueue(kAvailability, camera, available ? "online" : "offline");
}

void MqttPublisher::AddCamera(const std::string& camera) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  // Only a new name makes discovery due; adding a known camera again changes nothing.
  if (state_->cameras.insert(camera).second) state_->camerasChanged = true;
}

bool MqttPublisher::Connected() const { return state_->connected.load(); }

std::size_t MqttPublisher::Queued() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->queue.size();
}

std::uint64_t MqttPublisher::Dropped() const { return state_->dropped.load(); }

bool MqttPublisher::Probe(const MqttConfig& c, std::string& message, int timeoutMs) {
  if (c.host.empty()) {
    message = "No MQTT server is set.";
    return false;
  }
  Session session;
  std::string error;
  MosquittoPtr client =
      MakeClient(c, "qmr-test-" + std::to_string(static_cast<long>(getpid())), &session, "", error);
  if (!client) {
    message = "Cannot connect to " + Address(c) + ": " + error + ".";
    return false;
  }
  int rc = mosquitto_connect_async(client.get(), c.host.c_str(), c.port, kKeepAliveSeconds);
  CloseOnExec(client.get());
  const std::uint32_t start = TickCount();
  // Loops in 50 ms rounds until an answer, a loss, a library error or the end of timeoutMs.
  while (rc == MOSQ_ERR_SUCCESS && !session.answered && !session.lost &&
         static_cast<std::uint32_t>(TickCount() - start) < static_cast<std::uint32_t>(timeoutMs)) {
    rc = mosquitto_loop(client.get(), 50, 1);
  }
  if (session.answered && session.refusal == 0) {
    mosquitto_disconnect(client.get());
    mosquitto_loop(client.get(), 50, 1);
    message = "Connected to the MQTT broker " + Address(c) + ".";
    return true;
  }
  if (session.answered) {
    message = "The MQTT broker " + Address(c) +
              " refused the connection: " + mosquitto_connack_string(session.refusal) + ".";
  } else if (rc != MOSQ_ERR_SUCCESS || session.lost) {
    message = "Cannot connect to " + Address(c) + (c.tls ? " (TLS)" : "") + ": " +
              (rc == MOSQ_ERR_ERRNO || rc == MOSQ_ERR_SUCCESS ? std::string("connection failed")
                                                              : mosquitto_strerror(rc)) +
              ".";
  } else {
    message = "The MQTT broker " + Address(c) + " did not answer in time.";
  }
  return false;
}

}  // namespace qmr
