/*
 * TransferQueue delivers mail and file uploads on one worker thread. Posters add jobs to queue_,
 * and Run takes them in turn and sends them through SmtpClient or FtpClient. A job that fails or
 * is not started goes to the disk spool and is retried after pauses taken from retryPauses_. Mail
 * and uploads form two channels, each kept in order: a new job goes behind spooled jobs of its own
 * channel, and a channel whose server failed waits as a whole until its downUntil_ time. Tick jobs
 * drive the spool retries and the hang-up of an idle dial-up line. Start comes first; PostQuit and
 * then WaitForEnd stop the thread, with cancel_ set once a grace period has passed.
 */
#include "delivery/transfer_queue.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>

#include "base/app_context.h"
#include "base/log_file.h"
#include "base/url_mask.h"
#include "config/settings.h"
#include "delivery/dialup_connection.h"
#include "delivery/ftp_client.h"
#include "delivery/mail_message.h"
#include "delivery/smtp_client.h"
#include "platform/internet_check.h"

namespace qmr {

TransferQueue::TransferQueue() = default;

// The total wait is 120000 ms, which WaitForEnd splits into a grace period and a cancelled
// remainder.
TransferQueue::~TransferQueue() {
  // The thread uses this object: it must be gone before the object is.
  if (running_.load() || handle_.load() != 0) {
    PostQuit();
    WaitForEnd(120000);
  }
}

bool TransferQueue::Start(AppContext& context) {
  // A thread handle that is still set means an earlier thread was not waited for, so a second
  // start is refused.
  if (running_.load() || handle_.load() != 0) return false;
  context_ = &context;
  idleCount_ = 0;
  downUntil_[kMailChannel] = downUntil_[kUploadChannel] = 0;
  lastJobEndMs_ = TickCount();
  quit_.store(false);
  cancel_.store(false);
  if (spool_.Folder().empty()) spool_.SetFolder(ApplicationFolder() + "/spool");
  queue_.Reset();
  // Posting is possible as soon as Start returns.
  running_.store(true);
  // Closing the queue on failure makes later posts fail instead of waiting for a thread that never
  // runs.
  if (!StartThread(&TransferQueue::ThreadMain, this, handle_)) {
    running_.store(false);
    queue_.Close();
    return false;
  }
  return true;
}

void TransferQueue::PostQuit() {
  quit_.store(true);
  queue_.PostQuit();
}

// With timeoutMs 10000 and quitGraceMs_ 3000, the thread gets 3000 ms, then cancel_ is set and it
// gets 7000 ms more. When timeoutMs is below the grace period, all of it is grace and the second
// wait gets 0.
bool TransferQueue::WaitForEnd(int timeoutMs) {
  // The job in hand may finish within the grace period; after it, it is
  // cancelled and its file goes to the spool.
  const int grace = timeoutMs < quitGraceMs_ ? timeoutMs : quitGraceMs_;
  if (WaitForThreadEnd(handle_, grace, "transfer")) return true;
  cancel_.store(true);
  return WaitForThreadEnd(handle_, timeoutMs - grace, "transfer");
}

bool TransferQueue::PostMailJob(std::unique_ptr<MailMessage> message) {
  if (!running_.load() || !message) return false;
  TransferJob job;
  job.kind = TransferJob::kSendMail;
  job.mail = std::move(message);
  // The count rises before the post so that the worker's decrement for this job cannot come first;
  // a refused post undoes it.
  queuedJobs_.fetch_add(1);
  if (queue_.Post(std::move(job))) return true;
  queuedJobs_.fetch_sub(1);
  return false;
}

bool TransferQueue::PostUploadJob(const std::string& localPath, const std::string& remoteName) {
  if (!running_.load()) return false;
  TransferJob job;
  job.kind = TransferJob::kUploadFile;
  job.localPath = localPath;
  job.remoteName = remoteName;
  queuedJobs_.fetch_add(1);
  if (queue_.Post(std::move(job))) return true;
  queuedJobs_.fetch_sub(1);
  return false;
}

// Ticks are not counted in queuedJobs_, so they never show in WaitingCount.
bool TransferQueue::PostTick() {
  if (!running_.load()) return false;
  TransferJob job;
  job.kind = TransferJob::kTick;
  return queue_.Post(std::move(job));
}

// Works without the thread: the job goes straight to the spool with no attempts and is due at
// once.
bool TransferQueue::SpoolUpload(const std::string& localPath, const std::string& remoteName) {
  if (spool_.Folder().empty()) spool_.SetFolder(ApplicationFolder() + "/spool");
  const std::time_t now = std::time(nullptr);
  if (!spool_.AddUpload(localPath, remoteName, 0, now, now)) {
    LogFile::Write("The upload of " + localPath + " could not be kept in the spool " +
                   spool_.Folder());
    return false;
  }
  LogFile::Write("The upload of " + localPath + " waits in the spool " + spool_.Folder());
  return true;
}

bool TransferQueue::SpoolMail(const MailMessage& message) {
  if (spool_.Folder().empty()) spool_.SetFolder(ApplicationFolder() + "/spool");
  const std::time_t now = std::time(nullptr);
  if (!spool_.AddMail(message, 0, now, now)) {
    LogFile::Write("The mail could not be kept in the spool " + spool_.Folder());
    return false;
  }
  LogFile::Write("The mail waits in the spool " + spool_.Folder());
  return true;
}

void TransferQueue::ThreadMain(void* self) { static_cast<TransferQueue*>(self)->Run(); }

// Each spooled job is tried once at the start, whether due or not.
void TransferQueue::Run() {
  // What waited in the spool is tried first, in order.
  RetrySpooled(true);
  while (StopFlag.load() == 0 && !quit_.load()) {
    std::optional<TransferJob> job = queue_.Wait();
    if (!job) break;
    if (job->kind != TransferJob::kTick) queuedJobs_.fetch_sub(1);
    // Checked again after the wait so that a job taken while quitting is spooled rather than
    // started.
    if (quit_.load() || StopFlag.load() != 0) {
      // Not started: kept for the next start.
      Spool(*job, 0);
      break;
    }
    switch (job->kind) {
      case TransferJob::kSendMail:
      case TransferJob::kUploadFile: {
        const int channel = job->kind == TransferJob::kSendMail ? kMailChannel : kUploadChannel;
        // Behind spooled jobs of its channel, or while the channel's server
        // is down, a new job waits its turn, so the channel's order holds.
        if (ChannelDown(channel, std::time(nullptr)) || SpoolHolds(channel)) {
          // The job is spooled with no attempts, and the retry pass that follows tries whatever is
          // due.
          Spool(*job, 0);
          RetrySpooled(false);
          break;
        }
        const Outcome outcome = job->kind == TransferJob::kSendMail
                                    ? SendMail(*job->mail)
                                    : UploadFile(job->localPath, job->remoteName);
        // A delivered upload's local file is removed. A failed job is spooled with one attempt and
        // is due after PauseAfter(1).
        if (outcome == Outcome::kSent) {
          if (job->kind == TransferJob::kUploadFile) std::remove(job->localPath.c_str());
        } else {
          Spool(*job, 1);
          // A cancelled send says nothing about the server, so the channel is not marked down.
          if (outcome == Outcome::kChannelDown && !cancel_.load()) {
            downUntil_[channel] = std::time(nullptr) + PauseAfter(1);
          }
        }
        break;
      }
      case TransferJob::kTick:
        Tick();
        RetrySpooled(false);
        break;
    }
    // Ticks are not work, so they do not restart the idle time that Tick measures.
    if (job->kind != TransferJob::kTick) lastJobEndMs_ = TickCount();
    handled_.fetch_add(1);
  }
  // A dial-up line that is still open is hung up when the thread ends.
  DialupConnection& dialup = context_->Dialup();
  if (dialup.IsDialled()) dialup.HangUp();
  // Later posts are refused; what is still queued waits in the spool.
  running_.store(false);
  // Each job still queued is spooled with no attempts; ticks are only dropped.
  for (TransferJob& left : queue_.CloseAndTake()) {
    if (left.kind != TransferJob::kTick) queuedJobs_.fetch_sub(1);
    Spool(left, 0);
  }
}

// Jobs posted but not yet taken, plus those in the spool. The first count is never taken below 0.
int TransferQueue::WaitingCount() const {
  return std::max(queuedJobs_.load(), 0) + spool_.PendingCount();
}

// Any pending job of the kind counts, due or not.
bool TransferQueue::SpoolHolds(int channel) const {
  const SpoolJob::Kind kind =
      channel == kMailChannel ? SpoolJob::Kind::kMail : SpoolJob::Kind::kUpload;
  for (const SpoolJob& job : spool_.Pending()) {
    if (job.kind == kind) return true;
  }
  return false;
}

// With retryPauses_ {60, 300, 900}, attempt 1 gives 60, attempt 2 gives 300 and attempt 3 or more
// gives 900. Attempt 0, or an empty list, gives 0.
std::time_t TransferQueue::PauseAfter(int attempts) const {
  if (retryPauses_.empty() || attempts <= 0) return 0;
  const std::size_t i =
      std::min<std::size_t>(static_cast<std::size_t>(attempts) - 1, retryPauses_.size() - 1);
  return retryPauses_[i];
}

void TransferQueue::Spool(TransferJob& job, int attempts) {
  const std::time_t now = std::time(nullptr);
  const std::time_t next = now + PauseAfter(attempts);
  if (job.kind == TransferJob::kUploadFile) {
    if (!spool_.AddUpload(job.localPath, job.remoteName, attempts, now, next)) {
      LogFile::Write("The upload of " + job.localPath + " could not be kept in the spool " +
                     spool_.Folder() + "; the file stays where it is");
    }
  } else if (job.kind == TransferJob::kSendMail && job.mail) {
    if (!spool_.AddMail(*job.mail, attempts, now, next)) {
      LogFile::Write("The mail to " + job.mail->RecipientList() +
                     " could not be kept in the spool " + spool_.Folder());
    }
  }
}

void TransferQueue::RetrySpooled(bool all) {
  for (SpoolJob& job : spool_.Pending()) {
    if (quit_.load() || StopFlag.load() != 0) return;
    const std::time_t now = std::time(nullptr);
    // giveUpSeconds_ counts from the first failed try, so jobs never tried (attempts 0) are not
    // given up.
    if (job.attempts > 0 && now - job.first >= giveUpSeconds_) {
      spool_.GiveUp(job);
      LogFile::Write("Delivery given up after " + std::to_string(job.attempts) +
                     " tries; the file stays in the spool: " + job.dataPath);
      continue;
    }
    // A channel whose server is down waits as a whole, in its order. At
    // start every other job is due once; later only at its time, and the
    // jobs behind a waiting one may go.
    const int channel = job.kind == SpoolJob::Kind::kMail ? kMailChannel : kUploadChannel;
    // Once a failure in this pass marks the channel down, its later jobs are skipped too.
    if (ChannelDown(channel, now)) continue;
    if (!all && job.next > now) continue;
    Outcome outcome = Outcome::kJobFailed;
    if (job.kind == SpoolJob::Kind::kUpload) {
      outcome = UploadFile(job.dataPath, job.remoteName);
    } else {
      // A mail whose file cannot be read back and restored counts as a failed try of that job.
      std::ifstream in(job.dataPath, std::ios::binary);
      const std::string text((std::istreambuf_iterator<char>(in)),
                             std::istreambuf_iterator<char>());
      MailMessage mail;
      if (mail.Restore(job.sender, job.recipients, text)) outcome = SendMail(mail);
    }
    if (outcome == Outcome::kSent) {
      LogFile::Write("Delivered from the spool: " + job.dataPath);
      spool_.Remove(job);
      continue;
    }
    if (cancel_.load()) return;  // cut short by the quit: not a failed try
    ++job.attempts;
    // first records the first failed try, which starts the give-up time.
    if (job.attempts == 1) job.first = now;
    job.next = now + PauseAfter(job.attempts);
    spool_.Update(job);
    if (outcome == Outcome::kChannelDown) downUntil_[channel] = job.next;
  }
}
// Returns true when online; otherwise it dials the settings' dial-up entry, if there is one.
// internetCheck_, when set, replaces the system check. A failed dial is followed by a hang-up.
bool TransferQueue::ConnectionStep() {
  const bool online = internetCheck_ ? internetCheck_() : HasInternetConnection();
  if (online) return true;
  const std::string entry = context_->Settings().Get().dialup;
  if (entry.empty()) {
    LogFile::Write("No internet connection is avaliable to send mail.");
    return false;
  }
  DialupConnection& dialup = context_->Dialup();
  if (!dialup.Dial(entry)) {
    dialup.HangUp();
    LogFile::Write("Failed to connect to internet via " + entry);
    return false;
  }
  return true;
}

// A failure before the mail stage (connection, greeting, TLS or login) marks the channel down. A
// refusal after it, such as a rejected recipient, fails only this mail.
TransferQueue::Outcome TransferQueue::SendMail(const MailMessage& mail) {
  std::string to;
  for (const auto& [address, recipient] : mail.Recipients())
    to += (to.empty() ? "" : ", ") + address;
  if (!ConnectionStep()) {
    LogFile::Write("Mail to " + to + " failed: no internet connection");
    return Outcome::kChannelDown;
  }
  // Settings are copied for each job, so a change applies from the next job on.
  const Settings settings = context_->Settings().Get();
  bool sent = false;
  bool reachedMail = false;
  {
    SmtpClient client;
    client.SetReceiveTimeout(receiveTimeoutSeconds_);
    client.SetCancelFlag(&cancel_);
    client.SetAccount(settings.mailServer, settings.authUser, settings.authPasswd);
    client.SetSecurity(settings.mailSecurity, settings.mailVerify);
    sent = client.SendMail(mail, settings.mailAuth);
    reachedMail = client.ReachedMail();
    if (!sent) {
      // Line ends are cut before logging. The log names a cancel first, then the reply, and masks
      // credentials in the server text.
      std::string reply = client.LastReply();
      while (!reply.empty() && (reply.back() == '\n' || reply.back() == '\r')) reply.pop_back();
      LogFile::Write("Mail to " + to + " failed: " +
                     (cancel_.load()  ? std::string("cancelled at quit")
                      : reply.empty() ? "no reply from " + MaskCredentials(settings.mailServer)
                                      : reply));
    }
  }
  // After a job on an open dial-up line with hang-up on, the idle tick count starts again.
  if (context_->Dialup().IsDialled() && settings.hangup) idleCount_ = 0;
  return sent ? Outcome::kSent : reachedMail ? Outcome::kJobFailed : Outcome::kChannelDown;
}

// A failed Connect marks the upload channel down; a failure after connecting fails only this file.
// A failed directory change is logged, and the upload goes ahead.
TransferQueue::Outcome TransferQueue::UploadFile(const std::string& localPath,
                                                 const std::string& remoteName) {
  if (!ConnectionStep()) {
    LogFile::Write("Upload of " + localPath + " failed: no internet connection");
    return Outcome::kChannelDown;
  }
  const Settings settings = context_->Settings().Get();
  LogFile::Write("Prepare to FTP file " + localPath);
  bool sent = false;
  bool connected = false;
  {
    FtpClient client;
    client.SetCancelFlag(&cancel_);
    client.SetOptions(settings.ftpMode, settings.ftpSecurity, settings.ftpVerify);
    if (!client.Connect(settings.ftpServer, settings.ftpUser, settings.ftpPasswd)) {
      LogFile::Write("Failed to connect FTP server.");
      LogFile::Write("Upload of " + localPath + " to " + MaskCredentials(settings.ftpServer) +
                     " failed: no connection");
    } else {
      connected = true;
      LogFile::Write("FTP server connected");
      if (!settings.ftpDir.empty()) {
        const bool changed = client.SetDirectory(settings.ftpDir);
        LogFile::Write(std::string("FTP switching remote directory ") +
                       (changed ? "succeeded." : "failed."));
      }
      sent = client.Upload(localPath, remoteName);
      LogFile::Write(std::string("FTP transfer ") + (sent ? "OK." : "failed"));
      if (!sent) {
        LogFile::Write(
            "Upload of " + localPath + " to " + MaskCredentials(settings.ftpServer) +
            " failed: " + (cancel_.load() ? "cancelled at quit" : "the transfer did not complete"));
      }
    }
  }
  if (context_->Dialup().IsDialled() && settings.hangup) idleCount_ = 0;
  return sent ? Outcome::kSent : connected ? Outcome::kJobFailed : Outcome::kChannelDown;
}

// Works only with an open dial-up line and hang-up on. The line is hung up once more than
// kIdleTicks ticks have come and at least idleHangUpMs_ has passed since the last job ended.
void TransferQueue::Tick() {
  if (!context_->Dialup().IsDialled() || !context_->Settings().Get().hangup) return;
  ++idleCount_;
  const auto idleMs = static_cast<std::uint32_t>(TickCount() - lastJobEndMs_);
  if (idleCount_ > kIdleTicks && idleMs >= idleHangUpMs_) context_->Dialup().HangUp();
}

}  // namespace qmr
