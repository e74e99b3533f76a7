// The dispatch of DecodeOnline: the branches by meter type word, in test order.
#include "meter-engine/online/online_families.h"

namespace online {

namespace {

const Branch* const kBranches[] = {
    &kZrwBranch,   &kUqhnBranch, &kUqrBranch,  &kXurBranch, &kUdirxBranch, &kZuqBranch,  &kZovuBranch,
    &kXdirxBranch, &kLzqmBranch, &kLzqjBranch, &kLzmBranch, &kUdvBranch,   &kElsterBranch,
};

}  // namespace

std::span<const Branch* const> Branches() { return kBranches; }

const Branch* FindBranch(const std::string& typek) {
  for (const Branch* b : kBranches)
    for (std::string_view w : b->words)
      if (!w.empty() && w == typek) return b;
  return nullptr;
}

}  // namespace online
