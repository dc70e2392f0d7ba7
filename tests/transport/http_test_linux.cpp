namespace vorn::transport {

bool UnderWine() {
    return false;
}

}  // namespace vorn::transport
