// The process-wide ChatGPT-plan account store object; the account file, tokens and sign-in are
// implemented in chatgpt_accounts.cpp, chatgpt_tokens.cpp and chatgpt_signin.cpp.
#include "inference/chatgpt_auth.h"

#include "inference/chatgpt_store.h"

namespace vt_chatgpt {

Auth& Auth::Get()
{
    static Auth instance;
    return instance;
}

bool Auth::IsInitialized() const
{
    return Impl() != nullptr;
}

std::shared_ptr<AuthImpl> Auth::Impl() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return impl_;
}

void Auth::Forget()
{
    std::lock_guard<std::mutex> lock(mutex_);
    impl_.reset();
}

}  // namespace vt_chatgpt
