// The Go peer of the end-to-end benchmark: goupnp's generated AV clients,
// built against the Debian package with GO111MODULE=off (no module
// download). One mode per run; each prints one JSON line (see
// bench/peers/README.md).
//
//	goupnp_peer found UDN TIMEOUT_MS
//	goupnp_peer getvolume DESCRIPTION_URL COUNT
//	goupnp_peer play DESCRIPTION_URL MEDIA_URL TIMEOUT_MS
package main

import (
	"bufio"
	"encoding/json"
	"fmt"
	"net/url"
	"os"
	"strconv"
	"strings"
	"syscall"
	"time"

	"github.com/huin/goupnp"
	"github.com/huin/goupnp/dcps/av1"
)

func out(v map[string]interface{}) {
	b, _ := json.Marshal(v)
	fmt.Println(string(b))
}

func cpuUs() int64 {
	var ru syscall.Rusage
	syscall.Getrusage(syscall.RUSAGE_SELF, &ru)
	return ru.Utime.Nano()/1000 + ru.Stime.Nano()/1000
}

func rssKiB() int64 {
	f, err := os.Open("/proc/self/status")
	if err != nil {
		return 0
	}
	defer f.Close()
	s := bufio.NewScanner(f)
	for s.Scan() {
		if strings.HasPrefix(s.Text(), "VmRSS:") {
			n, _ := strconv.ParseInt(strings.Fields(s.Text())[1], 10, 64)
			return n
		}
	}
	return 0
}

type volumeClient interface {
	GetVolume(InstanceID uint32, Channel string) (uint16, error)
}

type transportClient interface {
	SetAVTransportURI(InstanceID uint32, CurrentURI string, CurrentURIMetaData string) error
	Play(InstanceID uint32, Speed string) error
	GetTransportInfo(InstanceID uint32) (string, string, string, error)
	Stop(InstanceID uint32) error
}

// The version 1 client, else the version 2 one (Rygel offers only :2).
func renderingControl(loc *url.URL) (volumeClient, error) {
	if c, err := av1.NewRenderingControl1ClientsByURL(loc); err == nil && len(c) > 0 {
		return c[0], nil
	}
	c, err := av1.NewRenderingControl2ClientsByURL(loc)
	if err != nil || len(c) == 0 {
		return nil, fmt.Errorf("no RenderingControl: %v", err)
	}
	return c[0], nil
}

func avTransport(loc *url.URL) (transportClient, error) {
	if c, err := av1.NewAVTransport1ClientsByURL(loc); err == nil && len(c) > 0 {
		return c[0], nil
	}
	c, err := av1.NewAVTransport2ClientsByURL(loc)
	if err != nil || len(c) == 0 {
		return nil, fmt.Errorf("no AVTransport: %v", err)
	}
	return c[0], nil
}

func usage() {
	fmt.Fprintln(os.Stderr, "usage: found UDN TIMEOUT_MS | getvolume URL COUNT | play URL MEDIA TIMEOUT_MS")
	os.Exit(2)
}

func main() {
	if len(os.Args) < 4 {
		usage()
	}
	switch os.Args[1] {
	case "found":
		timeout, _ := strconv.Atoi(os.Args[3])
		t0 := time.Now()
		for time.Since(t0) < time.Duration(timeout)*time.Millisecond {
			devices, err := goupnp.DiscoverDevices("urn:schemas-upnp-org:device:MediaRenderer:1")
			if err != nil {
				out(map[string]interface{}{"error": err.Error()})
				return
			}
			for _, d := range devices {
				if d.Err == nil && d.Root.Device.UDN == os.Args[2] {
					out(map[string]interface{}{"found_ms": float64(time.Since(t0).Microseconds()) / 1000})
					return
				}
			}
		}
		out(map[string]interface{}{"error": "not found"})
	case "getvolume":
		loc, err := url.Parse(os.Args[2])
		count, _ := strconv.Atoi(os.Args[3])
		var rc volumeClient
		if err == nil {
			rc, err = renderingControl(loc)
		}
		if err != nil {
			out(map[string]interface{}{"error": err.Error()})
			os.Exit(1)
		}
		samples := make([]int64, 0, count)
		errors := 0
		c0 := cpuUs()
		for i := 0; i < count; i++ {
			t0 := time.Now()
			_, err := rc.GetVolume(0, "Master")
			t1 := time.Now()
			if err != nil {
				errors++
			} else {
				samples = append(samples, t1.Sub(t0).Microseconds())
			}
		}
		out(map[string]interface{}{"samples_us": samples, "errors": errors, "cpu_us": cpuUs() - c0,
			"rss_kib": rssKiB()})
	case "play":
		if len(os.Args) < 5 {
			usage()
		}
		loc, err := url.Parse(os.Args[2])
		timeout, _ := strconv.Atoi(os.Args[4])
		var avt transportClient
		if err == nil {
			avt, err = avTransport(loc)
		}
		if err != nil {
			out(map[string]interface{}{"error": err.Error()})
			os.Exit(1)
		}
		errors := 0
		t0 := time.Now()
		if avt.SetAVTransportURI(0, os.Args[3], "") != nil {
			errors++
		}
		if avt.Play(0, "1") != nil {
			errors++
		}
		for time.Since(t0) < time.Duration(timeout)*time.Millisecond {
			state, _, _, err := avt.GetTransportInfo(0)
			if err != nil {
				errors++
			} else if state == "PLAYING" {
				ms := float64(time.Since(t0).Microseconds()) / 1000
				avt.Stop(0)
				out(map[string]interface{}{"play_ms": ms, "errors": errors})
				return
			}
		}
		avt.Stop(0)
		out(map[string]interface{}{"error": "not playing", "errors": errors + 1})
	default:
		usage()
	}
}
