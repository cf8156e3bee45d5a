#include "app/texts.h"

#include <cstddef>
#include <cstdint>

#include "app/finding_texts.h"

namespace tolvek {
namespace {

constexpr std::string_view kTexts[] = {
#define TEXT(name, text) std::string_view(text),
#include "app/texts.def"
#undef TEXT
};

// A count with its thousands grouped: "19,990".
std::string Grouped(std::size_t count) {
  const std::string digits = std::to_string(count);
  std::string grouped;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) grouped += ',';
    grouped += digits[i];
  }
  return grouped;
}

std::string OctalMode(std::uint32_t mode) {
  std::string text;
  for (int shift = 9; shift >= 0; shift -= 3) {
    text += static_cast<char>('0' + ((mode >> shift) & 7));
  }
  return text;
}

// "uid 1001", "gid 100" or both, for what was lost.
std::string Ids(const AttributesLost& lost, std::uint32_t owner, std::uint32_t group) {
  const std::string uid = Say(Text::kUid, {std::to_string(owner)});
  const std::string gid = Say(Text::kGid, {std::to_string(group)});
  if (lost.ownerLost && lost.groupLost) return Say(Text::kAnd, {uid, gid});
  return lost.ownerLost ? uid : gid;
}

// Each thing the new file could not keep, on a line of its own.
void SayNotKept(const AttributesLost& lost, std::uint32_t oldMode, const std::string& name,
                Process& process, std::vector<std::string>* lines) {
  auto add = [&](const std::string& what, int error) {
    lines->push_back(Say(Text::kAbout, {name, Say(Text::kAbout, {what, Reason(process, error)})}));
  };
  if (lost.ownerLost || lost.groupLost) {
    std::string whose = Say(lost.ownerLost && lost.groupLost ? Text::kOwnerAndGroup
                            : lost.ownerLost                 ? Text::kOwner
                                                             : Text::kGroup);
    if (lost.idsKnown) {
      whose = Say(Text::kOwnershipNow, {whose, Ids(lost, lost.oldOwner, lost.oldGroup),
                                        Ids(lost, lost.newOwner, lost.newGroup)});
    }
    add(Say(Text::kCannotKeep, {whose}), lost.ownershipError);
  }
  const bool streams = lost.attributesAre == AttributesLost::Attributes::kAlternateStreams;
  const std::string one = Say(streams ? Text::kAlternateStream : Text::kExtendedAttribute);
  const std::string many = Say(streams ? Text::kAlternateStreams : Text::kExtendedAttributes);
  if (lost.listError != 0) {
    add(Say(lost.listedAclKept ? Text::kCannotListAclKept : Text::kCannotList, {many}),
        lost.listError);
  }
  if (!lost.attributes.empty()) {
    std::string names;
    for (const std::string& attribute : lost.attributes) {
      names = names.empty() ? ShownName(attribute) : Say(Text::kAnd, {names, ShownName(attribute)});
    }
    add(Say(Text::kCannotKeepThese, {lost.attributes.size() > 1 ? many : one, names}),
        lost.attributeError);
  }
  if (lost.aclError != 0) add(Say(Text::kCannotKeep, {Say(Text::kAccessList)}), lost.aclError);
  if (lost.defaultAclError != 0) add(Say(Text::kCannotReadDefaultAcl), lost.defaultAclError);
  if (lost.narrowed) {
    lines->push_back(Say(
        Text::kAbout,
        {name, Say(Text::kModeNarrowed, {OctalMode(lost.modeNow), OctalMode(oldMode & 07777)})}));
  }
}

}  // namespace

std::string Say(Text text, std::initializer_list<std::string_view> facts) {
  const std::string_view pattern = kTexts[static_cast<std::size_t>(text)];
  std::string said;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    const std::size_t fact = i + 2 < pattern.size() && pattern[i] == '{' && pattern[i + 2] == '}'
                                 ? static_cast<std::size_t>(pattern[i + 1] - '1')
                                 : facts.size();
    if (fact < facts.size()) {
      said.append(facts.begin()[fact]);
      i += 2;
    } else {
      said += pattern[i];
    }
  }
  return said;
}

std::string Reason(Process& process, int error) {
  std::string text = process.ErrorText(error);
  // As the system numbers its codes (Windows: unsigned).
  return text.empty() ? Say(Text::kSystemError, {std::to_string(static_cast<unsigned>(error))})
                      : text;
}

Text Saying(Attempt attempt) {
  switch (attempt) {
    case Attempt::kExamine:
      return Text::kCannotExamine;
    case Attempt::kOpen:
      return Text::kCannotOpen;
    case Attempt::kReplaceDirectory:
      return Text::kCannotReplaceDirectory;
    case Attempt::kWrite:
      return Text::kCannotWrite;
    case Attempt::kCreateTemporary:
      return Text::kCannotCreateTemporary;
    case Attempt::kOpenInPlace:
      return Text::kCannotOpenInPlace;
    case Attempt::kSync:
      return Text::kCannotSync;
    case Attempt::kSetMetadata:
      return Text::kCannotSetMetadata;
    case Attempt::kClose:
      return Text::kCannotClose;
    case Attempt::kLookAgain:
      return Text::kCannotLookAgain;
    case Attempt::kReplace:
      return Text::kCannotReplace;
    case Attempt::kKeepLink:
      return Text::kCannotKeepLink;
    case Attempt::kMoveAside:
      return Text::kCannotMoveAside;
    case Attempt::kSyncDirectory:
      return Text::kCannotSyncDirectory;
  }
  return Text::kCannotWrite;
}

void SayWarning(const Warning& warning, std::string_view file, Process& process,
                std::vector<std::string>* lines) {
  const std::string fileShown = ShownName(file);
  const std::string nameShown = ShownName(warning.name);
  auto say = [&](const std::string& name, const std::string& what) {
    lines->push_back(
        Say(Text::kAbout, {name, Say(Text::kAbout, {what, Reason(process, warning.osError)})}));
  };
  switch (warning.kind) {
    case Warning::Kind::kLeftover:
      lines->push_back(Say(Text::kAbout, {nameShown, Say(Text::kLeftover)}));
      return;
    case Warning::Kind::kMoreLeftovers:
      lines->push_back(
          Say(Text::kAbout, {nameShown, Say(Text::kMoreLeftovers, {Grouped(warning.count)})}));
      return;
    case Warning::Kind::kTemporaryNotRemoved:
      return say(nameShown, Say(Text::kTemporaryNotRemoved));
    case Warning::Kind::kOldFileKept:
      return say(fileShown, Say(Text::kOldFileKept, {nameShown}));
    case Warning::Kind::kChangedFileKept:
      return say(fileShown, Say(Text::kChangedFileKept, {nameShown}));
    case Warning::Kind::kNewFileStays:
      return say(fileShown, Say(Text::kNewFileStays));
    case Warning::Kind::kLinkNotRemoved:
      return say(nameShown, Say(Text::kLinkNotRemoved, {fileShown}));
    case Warning::Kind::kOldCopyNotRemoved:
      return say(nameShown, Say(Text::kOldCopyNotRemoved, {fileShown}));
    case Warning::Kind::kDirectoryNotSynced:
      return say(fileShown, Say(Text::kCannotSyncDirectory));
    case Warning::Kind::kNotKept:
      return SayNotKept(warning.lost, warning.oldMode, fileShown, process, lines);
  }
}

}  // namespace tolvek
