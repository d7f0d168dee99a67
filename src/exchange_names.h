// The way of putting a new content in a file's place that exchanges two names: the new file,
// given all the target carries, takes the target's name in one step of the system, so that the
// name holds the old or the whole new content at every moment.
#ifndef FIRSTLINE_EXCHANGE_NAMES_H_
#define FIRSTLINE_EXCHANGE_NAMES_H_

#include "platform.h"
#include "replace_parts.h"

namespace firstline {

/// The exchange of the new file's name with the target's, from the new file written to the new
/// content under the target's name, or to the name given back. It checks the name just before it
/// takes it over, and that what came out of it is the file read, as it was read, with no other
/// name; where it is not, that file gets the name back. What is left of the new file follows the
/// new file's state (see NewFile); the exchange leaves nothing else behind, but what the name held
/// where it survives only under another name, which KeptCopy() tells.
class ExchangeNames {
 public:
  /// Where the exchange stands.
  enum class State {
    /// The new file holds the whole new content under its own name.
    kWritten,
    /// The new file carries all the target does (its owner, where it had another, held against
    /// other programs until it has the name): it may take the name.
    kReady,
    /// The new file cannot take the name without a loss to the target (another directory, other
    /// names, an owner or a property it cannot take): the content is for copying in place.
    kUnfit,
    /// The system refused the exchange, or the target gained a name before it: nothing moved,
    /// and the content is for copying in place.
    kRefused,
    /// The names were exchanged; what came out of the name is being checked.
    kExchanged,
    /// What came out of the name has it again, and the new content its own name.
    kNameGivenBack,
    /// The new content has the name, and the file that came out of it is removed.
    kDone,
    /// What the name held survives only under another name, which the user is told.
    kLeftForUser,
  };

  /// An exchange for the new file `new_file` of the target `target`, which both outlive it.
  ExchangeNames(const ReadTarget& target, NewFile& new_file)
      : target_(target), new_file_(new_file) {}
  ExchangeNames(const ExchangeNames&) = delete;
  ExchangeNames& operator=(const ExchangeNames&) = delete;

  /// Once the new content is written: gives the new file the target's owner where it has another,
  /// holding other programs off it first, and then the properties of the target, taken from the
  /// file read, open as `source`, and from its facts as it was read; leaves the state kReady or
  /// kUnfit. Nothing is given to a new file that cannot take the name anyway.
  int Prepare(platform::FileHandle source);

  /// True when the new file surely cannot take the target's name, before Prepare looks further:
  /// it was made away from the target's directory, or the target has other names.
  bool Unfit() const { return !new_file_.beside || target_.HasOtherNames(); }

  /// True when the new file may take the target's name.
  bool Ready() const { return state_ == State::kReady; }

  /// Puts the new file in the target's place; kSuccess with the state kRefused or kNameGivenBack
  /// (the target gained a name) where the content is to be copied in place instead. Nothing after
  /// the exchange itself takes memory.
  int Exchange();

  /// Where the exchange stands.
  State state() const { return state_; }

  /// Where what the name held survives, in the state kLeftForUser; otherwise nullptr.
  const platform::Place* KeptCopy() const {
    return state_ == State::kLeftForUser ? &left_for_user_ : nullptr;
  }

 private:
  bool HandOverGuarded() const;
  int HandOver(bool* owner_kept);
  int CopyProperties(platform::FileHandle source, bool* kept);
  int GiveNameBack(platform::Place* displaced, int error);
  void LeaveForUser(platform::Place* displaced);

  const ReadTarget& target_;
  NewFile& new_file_;
  State state_ = State::kWritten;
  platform::Place left_for_user_;  // What the name held, in the state kLeftForUser.
};

}  // namespace firstline

#endif  // FIRSTLINE_EXCHANGE_NAMES_H_
